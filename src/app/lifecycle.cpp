#include "app/app.hpp"

#include "base/format.hpp"
#include "base/log.hpp"
#include "brainapi/client.hpp"
#include "config/config.hpp"
#include "config/watch.hpp"
#include "natsbus/natsbus.hpp"
#include "relay/relay.hpp"
#include "usersession/config.hpp"

namespace velk::app {

void App::startup(std::shared_ptr<shell::Host> host) {
  const Context shellCtx = host ? host->context() : Context::Background();
  host_.set(std::move(host));
  if (!configDir_.empty()) log::linef("velk-zuzo: config dir override %s", configDir_);

  // Watched before it is read: a sign-in written in between is not missed. What the
  // watch hears waits for the keeper, which starts once the first sign-in is done.
  if (auto path = usersession::Path(configDir_)) {
    watch_ = std::make_unique<config::SessionFileWatch>(*path, [this](const usersession::Config& c) {
      {
        std::lock_guard lock(keepMu_);
        fileChanged_ = std::make_shared<const usersession::Config>(c);
      }
      keepWake_.notify_all();
      // Another user's sign-in ends the current session's waits at once (a bus that
      // does not answer would otherwise hold the keeper from it).
      if (auto s = session_.get(); s && s->UserID != c.UserID) {
        CancelFunc end;
        {
          std::lock_guard lock(signInMu_);
          end = sessionCancel_;
        }
        if (end) end();
      }
    });
  }

  // Start-up follows the window: closing it ends a hung session load or bus connection.
  auto s = signIn(shellCtx);
  keeper_ = std::jthread([this, shellCtx] { keep(shellCtx); });
  if (!s) return;
  startRelay(sessionContext(), *s, originID_.get());
}

void App::startRelay(const Context& ctx, const config::Session& s, const std::string& origin) {
  natsbus::Config busCfg;
  busCfg.URL = s.Config->NATSURL;
  busCfg.Name = "velk-zuzo-" + origin.substr(0, 8);
  // A bus that is down at start is tried again in the background like a lost one.
  busCfg.RetryOnFailedConnect = true;
  busCfg.OnConnection = [busDown = connection_.busListener()](natsbus::ConnectionEvent ev) {
    busDown(ev == natsbus::ConnectionEvent::Disconnected || ev == natsbus::ConnectionEvent::Closed);
  };
  auto bus = natsbus::Connect(ctx, busCfg);
  if (!bus) {
    log::linef("velk-zuzo: nats connect: %v", bus.error());
    return;
  }
  if (!bus->IsConnected()) {
    // Down first, then looked at again: a connection made in between is not missed.
    connection_.setBusDown(true);
    if (bus->IsConnected()) connection_.setBusDown(false);
    log::line("velk-zuzo: nats connect: not connected yet; trying again in the background");
  }
  if (auto st = bus->WaitConnected(ctx); !st) {
    log::linef("velk-zuzo: nats connect: %v", st.error());
    bus->Close();
    return;
  }

  auto manager = std::make_shared<relay::Manager>(
      std::move(*bus),
      [this](std::string_view name, const relay::Payload& p) {
        // Events of different subjects come on different threads: one order for the
        // page and the memory, so a stored turn folds as it was shown.
        std::lock_guard lock(relayMu_);
        keepEvent(name, p);
        p.value ? emit(name, *p.value) : emitText(name, p.text);
      },
      s.UserID, origin, channel_.get());
  {
    // A session retired meanwhile (another user signed in) gets no relay.
    std::lock_guard lock(signInMu_);
    if (session_.get().get() != &s) {
      manager->Close();
      return;
    }
    relay_.set(manager);
  }
  // A channel minted while the relay was being made.
  if (auto channel = channel_.get(); !channel.empty()) (void)manager->setActivityChannel(ctx, channel);
  if (auto st = manager->Start(ctx); !st) log::linef("velk-zuzo: subscribe lifecycle: %v", st.error());
  // Conversations opened while the bus was away; their attention consumers replay
  // what was missed.
  std::set<std::string> open;
  {
    std::lock_guard lock(openMu_);
    open = open_;
  }
  for (const auto& convID : open) {
    if (auto st = manager->Subscribe(ctx, convID); !st) {
      log::linef("velk-zuzo: subscribe conversation %s: %v", convID, st.error());
    }
  }
}

void App::shutdown(std::shared_ptr<shell::Host>) {
  // Voice first: a read-aloud or a recording must not outlive the window.
  talk_.Stop();
  CancelSpeech();
  capture_.Cancel();
  stopKeeper();
  if (auto manager = relay_.get()) {
    manager->Close();
    relay_.set(nullptr);
    // Close only starts the drain; the process ends right after this, so give the
    // drain a moment to hand over what is in flight.
    natsbus::AwaitClosed(std::chrono::seconds(5));
  }
  // After the relay: its last events are kept too. The memory writes what is queued.
  std::lock_guard lock(memoryMu_);
  closeMemory();
}

}  // namespace velk::app
