#pragma once
// Desktop notifications through the freedesktop notification service on the session
// bus. Talking to the service directly (rather than through GNotification) needs no
// registered GApplication, lets us withdraw a notification and hear its clicks.

#include <gio/gio.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell/host.hpp"

namespace velk::shell {

/// Text fit for a notification: invalid UTF-8 repaired, control characters turned
/// into spaces (line feeds kept when `keepLineFeeds`), and anything beyond `limit`
/// characters cut and ended with "…". Markup escaping is the caller's business: the
/// summary is plain text, the body only takes markup when the service says so.
std::string notificationText(std::string_view text, std::size_t limit, bool keepLineFeeds);

inline constexpr std::size_t kNotificationTitleLimit = 120;
inline constexpr std::size_t kNotificationBodyLimit = 400;

class Notifier {
 public:
  struct Options {
    std::string appId;       // the desktop entry and icon name
    std::string appName;     // shown by the service as the sender
    std::string busAddress;  // empty: the user's session bus
    /// True while the user looks at the window; nothing is shown then. Any thread.
    std::function<bool()> windowActive;
    /// A notification was clicked: `action` is "default" for its body or the id of one
    /// of its buttons; `token` is the activation token the service sent with the click
    /// (empty when it sent none), which lets the window take the focus. Once per
    /// notification. Runs on the thread-default main context of the thread that made
    /// the first notification (the global default when it pushed none).
    std::function<void(const std::string& key, const std::string& action, const std::string& token)> activated;
  };

  explicit Notifier(Options options);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  /// Shows one notification unless its key was shown (or passed over because the
  /// window was active) before in this run; true when it was shown or handed to the
  /// send already under way for its group, which then sends it in place of the one it
  /// is showing. So a group has at most one call to the service in flight and the
  /// newest notification wins, however fast they come and however slow the service.
  /// Blocks on the bus, so never call it from the main thread. Any other thread.
  bool show(Notification n);

  /// Withdraws the notification shown for `key`, if it is still up (or about to be).
  /// Any thread; does not wait for the service.
  void withdraw(const std::string& key);

 private:
  // What one group has on the service and on its way there.
  struct Group {
    std::string key;                     // the notification up, or empty
    std::uint32_t id = 0;                // its id on the service, or 0
    std::string sending;                 // the key of the call in flight, or empty
    bool closeWhenShown = false;         // withdrawn while its call was in flight
    std::optional<Notification> next;    // to send when the call in flight returns
  };

  GDBusConnection* connection();  // connects once; null when there is no bus
  void unavailable(const char* why);
  void onSignal(const char* signal, GVariant* params);
  std::uint32_t notify(GDBusConnection* bus, const Notification& n, std::uint32_t replaces);
  void close(std::uint32_t id);

  const Options options_;

  std::once_flag connectOnce_;
  GDBusConnection* bus_ = nullptr;  // set once under connectOnce_, then read-only
  bool bodyMarkup_ = false;         // set once under connectOnce_, then read-only
  bool actions_ = false;            // set once under connectOnce_, then read-only
  guint signals_ = 0;               // set once under connectOnce_, then read-only

  std::mutex mu_;                            // guards seen_, groups_, tokens_, reported_
  std::set<std::string> seen_;               // every key shown or passed over this run
  std::map<std::string, Group> groups_;      // group -> what it shows
  std::map<std::uint32_t, std::string> tokens_;  // id -> activation token, until its click
  bool reported_ = false;                    // the missing service has been logged
};

}  // namespace velk::shell
