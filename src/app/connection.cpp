#include "app/connection.hpp"

#include "httpclient/httpclient.hpp"

namespace velk::app {

Connection::Connection(Emit emit) : emit_(std::move(emit)) { gate_->target = this; }

Connection::~Connection() {
  {
    std::lock_guard lock(gate_->mu);
    gate_->target = nullptr;
  }
  if (stopProbe_) stopProbe_();
  if (probe_.joinable()) probe_.join();
  if (http_) http_->setReachability(nullptr);
}

ConnectionStatus Connection::status() const {
  std::lock_guard lock(mu_);
  return status_;
}

void Connection::setBusDown(bool down) { change(&ConnectionStatus::bus_down, down); }
void Connection::setSignInDown(bool down) { change(&ConnectionStatus::sign_in_down, down); }

std::function<void(bool)> Connection::busListener() {
  return [gate = gate_](bool down) {
    std::lock_guard lock(gate->mu);
    if (gate->target) gate->target->setBusDown(down);
  };
}

void Connection::change(bool ConnectionStatus::*field, bool down) {
  ConnectionStatus now;
  {
    std::lock_guard lock(mu_);
    if (status_.*field == down) return;
    status_.*field = down;
    ++status_.seq;
    now = status_;
  }
  brainDown_.notify_all();
  // Two changes on two threads may reach the page in either order; the sequence
  // number lets it keep the newer.
  if (emit_) emit_(now);
}

void Connection::watchBrain(const Context& ctx, std::shared_ptr<httpclient::HTTPClient> http, std::string probeURL) {
  if (http_) {
    // Another user's session: its service's client and probe go; what it knew of its
    // service says nothing of the next one's.
    stopProbe_();
    probe_.join();
    http_->setReachability(nullptr);
    change(&ConnectionStatus::brain_down, false);
  }
  http_ = std::move(http);
  http_->setReachability([gate = gate_](bool answered) {
    std::lock_guard lock(gate->mu);
    if (gate->target) gate->target->change(&ConnectionStatus::brain_down, !answered);
  });
  auto [probeCtx, stop] = Context::WithCancel(ctx);
  stopProbe_ = std::move(stop);
  probe_ = std::jthread([this, probeCtx, url = std::move(probeURL)] { probe(probeCtx, url); });
}

void Connection::probe(const Context& ctx, const std::string& url) {
  for (;;) {
    {
      std::unique_lock lock(mu_);
      if (!ctx.waitUntil(lock, brainDown_, [&] { return status_.brain_down; })) return;
    }
    if (ctx.sleepFor(kProbeEvery)) return;
    if (!status().brain_down) continue;
    auto [askCtx, cancel] = Context::WithTimeout(ctx, kProbeEvery);
    httpclient::Request req{.Ctx = askCtx, .Method = "GET", .URL = url, .MaxBody = 1};
    // Its outcome comes back through the reachability hook.
    (void)http_->Do(req);
    cancel();
  }
}

}  // namespace velk::app
