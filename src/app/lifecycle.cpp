#include "app/app.hpp"

#include "base/format.hpp"
#include "base/log.hpp"
#include "brainapi/client.hpp"
#include "config/config.hpp"
#include "ids/ids.hpp"
#include "natsbus/natsbus.hpp"
#include "relay/relay.hpp"

namespace velk::app {

void App::startup(std::shared_ptr<shell::Host> host) {
  const Context shellCtx = host ? host->context() : Context::Background();
  host_.set(std::move(host));
  if (!configDir_.empty()) log::linef("velk-zuzo: config dir override %s", configDir_);

  // Start-up follows the window: closing it ends a hung session load or bus connection.
  auto session = config::Load(shellCtx, configDir_, [this] {
    connection_.setSignInDown(false);
    emitSession();
  });
  if (!session) {
    log::linef("velk-zuzo: session not loaded: %v", session.error());
    return;
  }
  std::shared_ptr<const config::Session> s = *session;
  // Before the first request, so a service that is down at start shows at once.
  connection_.watchBrain(shellCtx, s->Brain->HTTP, s->Brain->BaseURL + "/");
  session_.set(s);
  if (s->issuerUnreachable()) {
    // Down first, then looked at again: the issuer answering in between is not missed.
    connection_.setSignInDown(true);
    if (!s->issuerUnreachable()) connection_.setSignInDown(false);
  }

  std::string channel;
  if (auto minted = s->Brain->MintActivityChannel(shellCtx); minted) {
    channel = *minted;
  } else {
    log::linef("velk-zuzo: mint activity channel: %v", minted.error());
  }

  std::string origin = ids::New();
  originID_.set(origin);
  emitSession();  // the page may have asked before the session was there

  startRelay(shellCtx, *s, origin, channel);
}

void App::startRelay(const Context& ctx, const config::Session& s, const std::string& origin,
                     const std::string& channel) {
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
      [this](std::string_view name, const relay::Payload& p) { p.value ? emit(name, *p.value) : emitText(name, p.text); },
      s.UserID, origin, channel);
  relay_.set(manager);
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
  if (auto manager = relay_.get()) {
    manager->Close();
    relay_.set(nullptr);
    // Close only starts the drain; the process ends right after this, so give the
    // drain a moment to hand over what is in flight.
    natsbus::AwaitClosed(std::chrono::seconds(5));
  }
}

}  // namespace velk::app
