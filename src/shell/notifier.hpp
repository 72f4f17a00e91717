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
#include <set>
#include <string>
#include <string_view>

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
    /// A notification was clicked; `token` is the activation token the service sent
    /// with the click (empty when it sent none), which lets the window take the focus.
    /// Runs on the thread-default main context of the thread that made the first
    /// notification (the global default when it pushed none).
    std::function<void(const std::string& key, const std::string& token)> activated;
  };

  explicit Notifier(Options options);
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  /// Shows one notification for `key` unless that key was shown (or passed over
  /// because the window was active) before in this run; true when one was shown.
  /// Blocks on the bus, so never call it from the main thread. Any other thread.
  bool show(const std::string& key, const std::string& title, const std::string& body);

  /// Withdraws the notification shown for `key`, if it is still up. Any thread; does
  /// not wait for the service.
  void withdraw(const std::string& key);

 private:
  GDBusConnection* connection();  // connects once; null when there is no bus
  void unavailable(const char* why);
  void onSignal(const char* signal, GVariant* params);

  const Options options_;

  std::once_flag connectOnce_;
  GDBusConnection* bus_ = nullptr;  // set once under connectOnce_, then read-only
  bool bodyMarkup_ = false;         // set once under connectOnce_, then read-only
  guint signals_ = 0;               // set once under connectOnce_, then read-only

  std::mutex mu_;                            // guards seen_, open_, tokens_, reported_
  std::set<std::string> seen_;               // every key shown or passed over this run
  std::map<std::string, std::uint32_t> open_;  // key -> the service's id, while it is up
  std::map<std::uint32_t, std::string> tokens_;  // id -> activation token, until its click
  bool reported_ = false;                    // the missing service has been logged
};

}  // namespace velk::shell
