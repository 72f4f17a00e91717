#pragma once
// One window per configuration directory: the first start owns a well-known name on
// the session bus; a later start asks the owner to raise its window and ends. A plain
// bus name rather than GtkApplication's uniqueness: the shell keeps its own main loop,
// window and start order, and the claim is one round trip before the toolkit starts.
// Needs GIO only, no display.

#include <gio/gio.h>

#include <functional>
#include <string>

namespace velk::shell {

/// The bus name of the instance for `configDir` (absolute): `appId` followed by
/// ".Instance.c" and a digest of the directory, so another directory is another user.
std::string instanceName(const std::string& appId, const std::string& configDir);

class SingleInstance {
 public:
  enum class Outcome {
    First,   // this process owns the name: it runs the window
    Raised,  // another process owns it and has raised its window: this one ends
    Alone,   // no session bus, or the owner did not answer: run, unguarded
  };

  /// `busAddress` empty: the user's session bus, never started on demand.
  explicit SingleInstance(std::string name, std::string busAddress = {});
  ~SingleInstance();  // gives the name up
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  /// Claims the name, or asks its owner to raise its window, passing on the
  /// launcher's activation token (may be empty). Blocks on the bus; call it before the
  /// window exists, on the thread whose main context will run the window.
  Outcome claim(const std::string& activationToken);

  /// Called on that main context when a later start asks for the window, with its
  /// activation token. Set and run on the main thread.
  void onPresent(std::function<void(const std::string& token)> fn) { present_ = std::move(fn); }

  /// Gives the name up at once (the window has closed), so a new start need not wait
  /// for this process to finish.
  void release();

 private:
  static void handleCall(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                         GDBusMethodInvocation* invocation, gpointer self);

  const std::string name_;
  std::string address_;
  // Main thread only.
  GDBusConnection* bus_ = nullptr;
  guint object_ = 0;  // the registered Present object, while this process owns the name
  bool owner_ = false;
  std::function<void(const std::string&)> present_;
};

}  // namespace velk::shell
