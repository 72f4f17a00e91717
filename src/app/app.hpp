#pragma once
// The application object: the one object bound to the page. It owns the session, the
// conversation event relay, the microphone and the player; the start-up fills it
// while the page may already be calling.

#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/published.hpp"
#include "app/records.hpp"
#include "base/context.hpp"
#include "base/error.hpp"
#include "shell/bridge.hpp"
#include "shell/host.hpp"

namespace velk::config {
struct Session;
}

namespace velk::app {

inline constexpr const char* kNotSignedIn = "not signed in — run: velk login";

class App {
 public:
  explicit App(std::string configDir) : configDir_(std::move(configDir)) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  /// Registers every bound operation on `bridge`.
  void bind(shell::Bridge& bridge);

  // Lifecycle callbacks of the window shell.
  void startup(std::shared_ptr<shell::Host> host);
  void shutdown(std::shared_ptr<shell::Host> host);

  // Bound operations of the application as a whole.
  Result<SessionStatus> GetSession();
  Result<std::string> AppInfo();
  Status LogFrontendError(const std::string& source, const std::string& message);

  /// The page-event callback handed to the relay; drops events until the window exists.
  void emit(const Context& ctx, std::string_view name, const nlohmann::ordered_json& payload);

  /// Empty when a session with a service client is loaded; the not-signed-in text otherwise.
  std::string notReady() const;
  /// The base context for the settings operations, or the not-ready reason.
  Result<Context> settingsCtx() const;
  /// The shell's context once the window exists, a background context before.
  Context baseCtx() const;

 private:
  const std::string configDir_;
  // Set by the start-up while calls may already run.
  Published<std::shared_ptr<shell::Host>> ctx_;
  Published<std::shared_ptr<const config::Session>> session_;
  Published<std::string> originID_;
  Published<std::string> activityChannelID_;
};

}  // namespace velk::app
