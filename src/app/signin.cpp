#include "app/app.hpp"

#include <utility>

#include "base/log.hpp"
#include "brainapi/client.hpp"
#include "config/config.hpp"
#include "config/watch.hpp"
#include "ids/ids.hpp"
#include "relay/relay.hpp"
#include "usersession/config.hpp"
#include "usersession/tokensource.hpp"

namespace velk::app {

std::shared_ptr<const config::Session> App::signIn(const Context& shellCtx) {
  auto [ctx, cancel] = Context::WithCancel(shellCtx);
  auto loaded = config::Load(ctx, configDir_, [this] {
    connection_.setSignInDown(false);
    emitSession();
  });
  if (!loaded) {
    cancel();
    log::linef("velk-zuzo: session not loaded: %v", loaded.error());
    return nullptr;
  }
  std::shared_ptr<const config::Session> s = *loaded;
  // The page hears when the issuer refuses the sign-in and when a new one works.
  s->Tokens->onExpiryChange([this](bool) { emitSession(); });
  {
    std::lock_guard lock(signInMu_);
    sessions_.push_back(s);
    sessionCtx_ = ctx;
    sessionCancel_ = cancel;
  }
  // Before the first request, so a service that is down at start shows at once.
  connection_.watchBrain(shellCtx, s->Brain->HTTP, s->Brain->BaseURL + "/");
  // Each sign-in is a run of its own for the service: the relay's consumers and the
  // inputs are named by it. Made before the session is published, so no reader pairs
  // the new session with the previous origin.
  originID_.set(ids::New());
  session_.set(s);
  openMemory(s->UserID);
  if (s->issuerUnreachable()) {
    // Down first, then looked at again: the issuer answering in between is not missed.
    connection_.setSignInDown(true);
    if (!s->issuerUnreachable()) connection_.setSignInDown(false);
  }

  mintChannel(ctx, *s, true);
  emitSession();  // the page may have asked before the session was there
  return s;
}

Context App::sessionContext() {
  std::lock_guard lock(signInMu_);
  return sessionCtx_;
}

void App::mintChannel(const Context& ctx, const config::Session& s, bool startup) {
  if (!channel_.get().empty()) return;
  auto minted = s.Brain->MintActivityChannel(ctx);
  if (!minted) {
    if (startup) log::linef("velk-zuzo: mint activity channel: %v", minted.error());
    return;
  }
  {
    std::lock_guard lock(signInMu_);
    if (session_.get().get() != &s) return;  // retired while it was minted
    channel_.set(*minted);
  }
  if (!startup) log::line("velk-zuzo: activity channel minted");
  if (auto relay = relay_.get()) {
    if (auto st = relay->setActivityChannel(ctx, *minted); !st) log::linef("velk-zuzo: subscribe activity: %v", st.error());
  }
}

void App::retire() {
  std::shared_ptr<const config::Session> old;
  std::shared_ptr<relay::Manager> relay;
  CancelFunc end;
  {
    std::lock_guard lock(signInMu_);
    old = session_.exchange(nullptr);
    relay = relay_.exchange(nullptr);
    channel_.set("");
    end = std::exchange(sessionCancel_, nullptr);
  }
  // Its waits (a bus that never came, a refresh, the discovery retry) end with it.
  if (end) end();
  {
    std::lock_guard lock(openMu_);
    open_.clear();  // the other user's conversations
  }
  if (relay) relay->Close();
  {
    // The other user's memory goes with their session.
    std::lock_guard lock(memoryMu_);
    closeMemory();
  }
  if (old && old->Retry) old->Retry->stop();
  emit("velk:session", nlohmann::ordered_json(SessionStatus{}));
}

void App::sessionFileChanged(const Context& ctx, const usersession::Config& file) {
  auto s = session_.get();
  if (s && file.UserID == s->UserID) {
    // The same user signed in again: the token source reads the file on its next use,
    // and a working token ends the expired state (its listener tells the page).
    if (s->Tokens->expired()) {
      Context sessionCtx = sessionContext();
      // A start-up with an expired sign-in could not mint the channel either.
      if (s->Tokens->Token(sessionCtx)) mintChannel(sessionCtx, *s, false);
    }
    return;
  }
  if (s) {
    log::line("velk-zuzo: session file: signed in as another user; reloading");
    retire();
  } else {
    log::line("velk-zuzo: session file: signed in; loading the session");
  }
  auto fresh = signIn(ctx);
  if (!fresh) return;
  startRelay(sessionContext(), *fresh, originID_.get());
}

void App::keep(const Context& ctx) {
  for (;;) {
    std::shared_ptr<const usersession::Config> file;
    bool brainBack = false;
    {
      std::unique_lock lock(keepMu_);
      if (!ctx.waitUntil(lock, keepWake_, [&] { return keeperStop_ || fileChanged_ || brainBack_; })) return;
      if (keeperStop_) return;
      file = std::exchange(fileChanged_, nullptr);
      brainBack = std::exchange(brainBack_, false);
    }
    if (file) sessionFileChanged(ctx, *file);
    if (brainBack) {
      if (auto s = session_.get()) mintChannel(sessionContext(), *s, false);
    }
  }
}

void App::stopKeeper() {
  // The watch first: it hands its news to the keeper.
  watch_.reset();
  {
    std::lock_guard lock(keepMu_);
    keeperStop_ = true;
  }
  keepWake_.notify_all();
  if (keeper_.joinable()) keeper_.join();
}

}  // namespace velk::app
