#pragma once
// The loaded session: assembled once at start-up and never rebuilt. The record is
// shared with the token source, whose refreshes update it in place.

#include <memory>
#include <string>

#include "config/retry.hpp"
#include "usersession/config.hpp"
#include "usersession/discovery.hpp"

namespace velk::usersession {
class FileTokenSource;
}
namespace velk::brainapi {
class Client;
}

namespace velk::config {

struct Session {
  std::shared_ptr<usersession::Config> Config;
  std::shared_ptr<usersession::FileTokenSource> Tokens;
  std::shared_ptr<brainapi::Client> Brain;
  std::string UserID;
  /// The issuer's token endpoint; not known while the issuer has not answered.
  std::shared_ptr<usersession::IssuerEndpoint> Issuer;
  /// Looks for the issuer until it answers; null when it answered at start-up.
  std::shared_ptr<DiscoveryRetry> Retry;

  /// True while the sign-in service has not answered since start-up.
  bool issuerUnreachable() const { return !Issuer->known(); }
};

}  // namespace velk::config
