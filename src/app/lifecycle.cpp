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
  auto session = config::Load(shellCtx, configDir_);
  if (!session) {
    log::linef("velk-zuzo: session not loaded: %v", session.error());
    return;
  }
  std::shared_ptr<const config::Session> s = *session;
  session_.set(s);

  std::string channel;
  if (auto minted = s->Brain->MintActivityChannel(shellCtx); minted) {
    channel = *minted;
  } else {
    log::linef("velk-zuzo: mint activity channel: %v", minted.error());
  }

  std::string origin = ids::New();
  originID_.set(origin);

  natsbus::Config busCfg;
  busCfg.URL = s->Config->NATSURL;
  busCfg.Name = "velk-zuzo-" + origin.substr(0, 8);
  auto bus = natsbus::Connect(shellCtx, busCfg);
  if (!bus) {
    log::linef("velk-zuzo: nats connect: %v", bus.error());
    return;
  }

  auto manager = std::make_shared<relay::Manager>(
      std::move(*bus),
      [this](std::string_view name, const relay::Payload& p) { p.value ? emit(name, *p.value) : emitText(name, p.text); },
      s->UserID, origin, channel);
  relay_.set(manager);
  if (auto st = manager->Start(shellCtx); !st) log::linef("velk-zuzo: subscribe lifecycle: %v", st.error());
}

void App::shutdown(std::shared_ptr<shell::Host>) {
  // Voice first: a read-aloud or a recording must not outlive the window.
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
