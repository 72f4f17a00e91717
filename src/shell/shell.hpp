#pragma once
// The window shell: the one `Shell` whose pieces (window, scheme, events, calls, dialog,
// notifications) live in this folder's sources. Everything GTK or WebKit is touched on
// the main thread only; the fields other threads reach are guarded as marked.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "shell/call_pool.hpp"
#include "shell/desktop_appearance.hpp"
#include "shell/event_batch.hpp"
#include "shell/host.hpp"
#include "shell/notifier.hpp"
#include "shell/window.hpp"

namespace velk::shell {

struct DialogRequest;

class Shell final : public Host, public std::enable_shared_from_this<Shell> {
 public:
  explicit Shell(const WindowOptions& options);

  const Context& context() const override { return ctx_; }
  void emit(std::string_view name, const nlohmann::ordered_json& payload) override;
  void emitText(std::string_view name, std::string_view json) override;
  Result<std::string> openFileDialog(const std::string& title, const std::vector<FileFilter>& filters) override;
  Result<std::string> saveFileDialog(const std::string& title, const std::string& name) override;
  bool notify(const Notification& n) override;
  void withdrawNotification(const std::string& key) override;
  void setAttention(const std::string& title, bool urgent) override;
  SystemAppearance appearance() const override;
  void setWindowAppearance(bool dark) override;

  // Main thread only.
  void attach(GtkWindow* window, WebKitWebView* view);
  /// The window; null once it has closed. Other threads reach it by a hop onto the main
  /// loop (the file dialog does).
  GtkWindow* window() const { return window_; }
  void setActive(bool active);
  void notificationClicked(const std::string& key, const std::string& action, const std::string& activationToken);
  /// Brings the window forward; `activationToken` (may be empty) lets it take the focus.
  void present(const std::string& activationToken);
  void close();                  // window gone: stop events and calls, end the context
  void flushEvents();            // delivers the queued events in one script evaluation
  void handleCall(JSCValue* message, WebKitScriptMessageReply* reply);

  /// Waits up to `limit` for bound-operation calls still running; false when some remain.
  bool waitForCalls(std::chrono::milliseconds limit);
  /// Lets the calls still running finish and joins every call thread (after close()).
  void endCalls();

  const Bridge& bridge() const { return *bridge_; }
  const std::string& callKey() const { return callKey_; }

 private:
  /// Shows the dialog `req` describes on the main thread and waits for its answer.
  Result<std::string> runDialog(const std::shared_ptr<DialogRequest>& req);
  // The desktop's light or dark preference (appearance.cpp), main thread only.
  void followAppearance();
  void stopFollowingAppearance();
  void appearanceChanged();

  const Bridge* bridge_;
  const std::string callKey_;       // random per window; prefixes every call from the page's top frame
  Context ctx_;
  CancelFunc cancel_;
  GtkWindow* window_ = nullptr;     // main thread only
  WebKitWebView* view_ = nullptr;   // main thread only
  std::atomic<bool> active_{false};  // the window is the active one; written on the main thread
  std::unique_ptr<Notifier> notifier_;  // made in the constructor, kept until the shell goes

  std::unique_ptr<PortalWatcher> portal_;             // main thread only, from attach to close
  PortalScheme portalScheme_ = PortalScheme::Pending;  // main thread only
  bool gtkPreferDark_ = false;      // main thread only: the GTK setting before the window set its own
  bool gtkDark_ = false;            // main thread only: the GTK theme in force is dark
  gulong themeNotify_ = 0;          // main thread only: follows the GTK theme's name
  mutable std::mutex appearanceMu_;  // guards appearance_
  SystemAppearance appearance_;

  std::mutex eventsMu_;             // guards events_, flushScheduled_, closed_
  EventBatch events_;               // not yet delivered
  bool flushScheduled_ = false;
  bool closed_ = false;

  // Closed, its threads joined, by endCalls once the window has gone.
  CallPool calls_;
};

/// Serves the embedded page under the app scheme.
void registerAppScheme(WebKitWebContext* context, const std::string& resourceRoot);

/// The script that gives the page `window.velk.app` and `window.velk.events`; its
/// calls carry `callKey`.
std::string bridgeScript(const Bridge& bridge, const std::string& callKey);

/// True for URIs of the page's own origin.
bool isAppURI(const char* uri);

}  // namespace velk::shell
