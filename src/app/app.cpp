/*
 * Builds and tears down the App and answers the page's whole-application calls: session status,
 * app info, notifications, window attention and appearance. Each call reads `host_` and `session_`
 * once as a snapshot, so it also works before start-up has published them. Without a host, events
 * are dropped, notifications report false, appearance is the default and the context is a
 * background one. Teardown runs in a fixed order: the talk listener first, then the keeper, then
 * the discovery retries of every session ever assembled.
 */
#include "app/app.hpp"

#include "base/log.hpp"
#include "base/url.hpp"
#include "brainapi/client.hpp"
#include "config/session.hpp"
#include "config/watch.hpp"
#include "usersession/tokensource.hpp"
#include "relay/relay.hpp"

namespace velk::app {

// The player reports what it plays to `farEnd_`, which the talk listener shares for echo
// cancelling.
App::App(std::string configDir) : configDir_(std::move(configDir)) { player_.setFarEnd(&farEnd_); }

App::~App() {
  // The listener's thread reports into this object.
  talk_.Stop();
  stopKeeper();
  // The retries' discovered callbacks reach into this object and its sessions: they end
  // here, on this thread, before any session is released.
  std::vector<std::shared_ptr<const config::Session>> sessions;
  {
    std::lock_guard lock(signInMu_);
    // The list is copied under the lock so that each retry is stopped without holding `signInMu_`.
    sessions = sessions_;
  }
  for (const auto& s : sessions) {
    if (s->Retry) s->Retry->stop();
  }
}

void App::emit(std::string_view name, const nlohmann::ordered_json& payload) {
  if (auto host = host_.get()) host->emit(name, payload);
}

void App::emitSession() {
  // Before the start-up publishes the session there is nothing to tell; it emits once
  // it has.
  if (!session_.get()) return;
  emit("velk:session", nlohmann::ordered_json(sessionStatus()));
}

void App::emitText(std::string_view name, std::string_view json) {
  if (auto host = host_.get()) host->emitText(name, json);
}

Result<App::Ready> App::ready() const {
  auto s = session_.get();
  // Fails with kNotSignedIn both before any session exists and when the session has no service
  // client, so Ready's `brain` is never null.
  if (!s || !s->Brain) return fail(kNotSignedIn);
  return Ready{baseCtx(), s->Brain};
}

Context App::baseCtx() const {
  auto host = host_.get();
  return host ? host->context() : Context::Background();
}

Result<bool> App::ShowNotification(const std::string& key, const std::string& group, const std::string& title,
                                   const std::string& body, const std::vector<std::string>& actions) {
  if (key.empty()) return fail("notification: empty key");
  // For example, {"open","Open","later","Later"} becomes two buttons, open/Open and later/Later;
  // an odd count is refused before anything reaches the shell.
  if (actions.size() % 2 != 0) return fail("notification: actions come as pairs of id and label");
  shell::Notification n{.key = key, .group = group, .title = title, .body = body, .actions = {}};
  for (std::size_t i = 0; i < actions.size(); i += 2) n.actions.push_back({actions[i], actions[i + 1]});
  auto host = host_.get();
  // Without a window there is no desktop to show the notification, so it reports false instead of
  // failing.
  return host ? host->notify(n) : false;
}

Status App::WithdrawNotification(const std::string& key) {
  if (auto host = host_.get()) host->withdrawNotification(key);
  return {};
}

Status App::SetWindowAttention(const std::string& title, bool urgent) {
  if (auto host = host_.get()) host->setAttention(title, urgent);
  return {};
}

Result<shell::SystemAppearance> App::GetAppearance() {
  auto host = host_.get();
  return host ? host->appearance() : shell::SystemAppearance{};
}

Status App::SetWindowAppearance(const std::string& scheme) {
  // Only the exact lowercase words pass; the host gets a single bool, true for dark.
  if (scheme != "light" && scheme != "dark") return fail("appearance: unknown scheme " + scheme);
  if (auto host = host_.get()) host->setWindowAppearance(scheme == "dark");
  return {};
}

SessionStatus App::sessionStatus() const {
  auto s = session_.get();
  // Without a session this is the default record, whose signed_in is what GetSession tests.
  if (!s) return SessionStatus{};
  // The brain URL is redacted before it reaches the page; `issuerUnreachable` and the token
  // source's expired flag are read at call time.
  return SessionStatus{true, redactURL(s->Config->BrainURL), s->UserID, originID_.get(), s->issuerUnreachable(),
                       s->Tokens->expired()};
}

Result<SessionStatus> App::GetSession() {
  SessionStatus status = sessionStatus();
  if (!status.signed_in) {
    log::line("velk-zuzo: GetSession: not signed in");
  } else {
    log::linef("velk-zuzo: GetSession: signed in user=%s origin=%s", status.user_id, status.origin_id);
  }
  return status;
}

Result<ConnectionStatus> App::GetConnection() { return connection_.status(); }

Result<std::string> App::AppInfo() {
  auto s = session_.get();
  // Before sign-in the text tells the user the command that signs in, instead of failing.
  if (!s) return std::string("velk-zuzo — Velk desktop client (not signed in — run: velk login)");
  return strfmt("velk-zuzo — Velk desktop client (brain: %s, user: %s)", redactURL(s->Config->BrainURL), s->UserID);
}

Status App::LogFrontendError(const std::string& source, const std::string& message) {
  log::linef("velk-zuzo: frontend uncaught %s (origin %s): %s", source, originID_.get(), message);
  return {};
}

}  // namespace velk::app
