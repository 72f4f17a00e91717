/*
 * Runs a thread that sleeps, retries the issuer discovery and doubles the wait up to the cap,
 * until the endpoint is known or the derived context is cancelled.
 */
#include "config/retry.hpp"

#include <algorithm>
#include <utility>

#include "usersession/discovery.hpp"

namespace velk::config {

DiscoveryRetry::DiscoveryRetry(const Context& ctx, std::shared_ptr<usersession::IssuerEndpoint> issuer) {
  auto [own, cancel] = Context::WithCancel(ctx);
  cancel_ = std::move(cancel);
  // The thread holds what it uses by value, not `this`.
  thread_ = std::thread([ctx = std::move(own), issuer = std::move(issuer)] {
    std::chrono::seconds wait = kDiscoveryRetryFirst;
    while (!issuer->known()) {
      if (ctx.sleepFor(wait)) return;
      if (issuer->Get(ctx)) return;
      // With these constants, the waits are 1, 2, 4, 8 and 16 seconds, then 30 seconds each.
      wait = std::min(wait * 2, kDiscoveryRetryMax);
    }
  });
}

DiscoveryRetry::~DiscoveryRetry() { stop(); }

void DiscoveryRetry::stop() {
  // Cancels first, so a wait or a discovery in progress is cut short before join.
  cancel_();
  if (thread_.joinable()) thread_.join();
}

}  // namespace velk::config
