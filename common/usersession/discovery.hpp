#pragma once
// OpenID Connect discovery: the issuer's document tells where its token endpoint is.

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/context.hpp"
#include "base/error.hpp"
#include "oauth2/refresh.hpp"

namespace velk::usersession {

/// The part of a discovery document that is read; other keys are ignored.
struct OIDCConfig {
  std::string AuthorizationEndpoint;        // required
  std::string TokenEndpoint;                // required
  std::string DeviceAuthorizationEndpoint;  // optional (the sibling tool's device sign-in)
};

void from_json(const nlohmann::json& j, OIDCConfig& c);

/// Limit for the whole discovery exchange.
inline constexpr std::chrono::seconds kDiscoveryTimeout{10};

/// GET {issuer without trailing "/"}/.well-known/openid-configuration.
Result<OIDCConfig> FetchOIDCConfig(const Context& ctx, std::string_view issuer);

/// An endpoint holding only the discovered token URL, client authentication detected
/// automatically.
Result<oauth2::Endpoint> TokenEndpoint(const Context& ctx, std::string_view issuer);

/// The issuer's token endpoint, discovered once: at start when the issuer answers, or
/// later, when a refresh needs it or a retry finds the issuer back. Until then a stored
/// access token that is still valid is all the session has. Safe from any thread.
class IssuerEndpoint {
 public:
  /// Not discovered yet. `discovered` runs once, on the thread whose discovery answered
  /// first, with no lock held.
  IssuerEndpoint(std::string issuer, std::function<void()> discovered);
  /// Already discovered.
  IssuerEndpoint(std::string issuer, oauth2::Endpoint endpoint);

  /// The endpoint, discovering it now when it is not known yet. When the issuer does not
  /// answer: "sign-in service unreachable: oidc discovery: <cause>".
  Result<oauth2::Endpoint> Get(const Context& ctx);
  bool known() const;

 private:
  const std::string issuer_;
  const std::function<void()> discovered_;
  mutable std::mutex mu_;                  // guards endpoint_
  std::optional<oauth2::Endpoint> endpoint_;
};

}  // namespace velk::usersession
