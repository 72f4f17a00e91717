#pragma once
// Finding the issuer again in the background when it did not answer at start-up, so
// the session becomes whole without a restart and without waiting for a call that
// needs a refresh.

#include <chrono>
#include <memory>
#include <thread>

#include "base/context.hpp"

namespace velk::usersession {
class IssuerEndpoint;
}

namespace velk::config {

/// The first wait before discovery is tried again; each later wait doubles, up to kDiscoveryRetryMax.
inline constexpr std::chrono::seconds kDiscoveryRetryFirst{1};
inline constexpr std::chrono::seconds kDiscoveryRetryMax{30};

/// Owns the thread that retries the discovery until the issuer answers (or another
/// caller's discovery did) or `ctx` ends.
class DiscoveryRetry {
 public:
  DiscoveryRetry(const Context& ctx, std::shared_ptr<usersession::IssuerEndpoint> issuer);
  ~DiscoveryRetry();  // stop()
  DiscoveryRetry(const DiscoveryRetry&) = delete;
  DiscoveryRetry& operator=(const DiscoveryRetry&) = delete;

  /// Ends the retries, cutting a wait or a discovery short, and waits for the thread.
  /// Idempotent; from one thread at a time, never the retry's own: whoever runs the
  /// discovered callback must not hold the last reference to this object (the App
  /// keeps every session it assembled until it ends, and stops their retries first).
  void stop();

 private:
  CancelFunc cancel_;
  std::thread thread_;
};

}  // namespace velk::config
