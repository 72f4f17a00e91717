#include "config/retry.hpp"

#include <algorithm>
#include <utility>

#include "usersession/discovery.hpp"

namespace velk::config {

DiscoveryRetry::DiscoveryRetry(const Context& ctx, std::shared_ptr<usersession::IssuerEndpoint> issuer) {
  auto [own, cancel] = Context::WithCancel(ctx);
  cancel_ = std::move(cancel);
  // The thread holds what it uses by value, not `this`: see stop().
  thread_ = std::thread([ctx = std::move(own), issuer = std::move(issuer)] {
    std::chrono::seconds wait = kDiscoveryRetryFirst;
    while (!issuer->known()) {
      if (ctx.sleepFor(wait)) return;
      if (issuer->Get(ctx)) return;
      wait = std::min(wait * 2, kDiscoveryRetryMax);
    }
  });
}

DiscoveryRetry::~DiscoveryRetry() { stop(); }

void DiscoveryRetry::stop() {
  cancel_();
  if (!thread_.joinable()) return;
  // Should the discovered callback drop the last reference to the owner on the thread
  // itself, the thread returns right after it, touching nothing of ours.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else {
    thread_.join();
  }
}

}  // namespace velk::config
