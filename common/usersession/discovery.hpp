#pragma once
// OpenID Connect discovery: the issuer's document tells where its token endpoint is.

#include <chrono>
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

}  // namespace velk::usersession
