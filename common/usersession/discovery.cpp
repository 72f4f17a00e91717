/*
 * Reads the issuer's OpenID Connect discovery document and turns its token endpoint into an
 * oauth2::Endpoint, which IssuerEndpoint then keeps. FetchOIDCConfig does one GET bounded by
 * kDiscoveryTimeout and checks the two required endpoints, and TokenEndpoint builds the endpoint
 * from its result. IssuerEndpoint::Get calls TokenEndpoint only while nothing is stored, with mu_
 * guarding the stored value for both Get and known.
 */
#include "usersession/discovery.hpp"

#include <utility>

#include "base/format.hpp"
#include "base/json.hpp"
#include "oauth2/exchange.hpp"

namespace velk::usersession {

void from_json(const nlohmann::json& j, OIDCConfig& c) {
  if (j.is_null()) return;
  json::expectObject(j, "OIDCConfig");
  json::get(j, "authorization_endpoint", c.AuthorizationEndpoint);
  json::get(j, "token_endpoint", c.TokenEndpoint);
  json::get(j, "device_authorization_endpoint", c.DeviceAuthorizationEndpoint);
}

Result<OIDCConfig> FetchOIDCConfig(const Context& ctx, std::string_view issuer) {
  std::string_view base = issuer;
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  httpclient::Request req;
  req.Ctx = ctx;
  req.Method = "GET";
  req.URL = std::string(base) + "/.well-known/openid-configuration";

  auto reply = oauth2::Exchange(req, kDiscoveryTimeout);
  if (!reply) return fail(wrap("fetch oidc discovery", reply.error()));
  // Any status other than 200 fails with the URL and the status text, and the body is not decoded.
  if (reply->Status != 200) return fail(strfmt("GET %s: %s", req.URL, reply->StatusText));
  auto doc = json::decode<OIDCConfig>(reply->Body);
  if (!doc) return fail(wrap("decode oidc discovery", doc.error()));
  // Only these two endpoints are required; a document without the device endpoint still passes.
  if (doc->AuthorizationEndpoint.empty() || doc->TokenEndpoint.empty()) {
    return fail(strfmt("oidc discovery at %s missing authorization or token endpoint", issuer));
  }
  return doc;
}

Result<oauth2::Endpoint> TokenEndpoint(const Context& ctx, std::string_view issuer) {
  auto doc = FetchOIDCConfig(ctx, issuer);
  if (!doc) return fail(doc.error());
  oauth2::Endpoint ep;
  ep.TokenURL = doc->TokenEndpoint;
  ep.Style = oauth2::AuthStyle::AutoDetect;
  return ep;
}

IssuerEndpoint::IssuerEndpoint(std::string issuer, std::function<void()> discovered)
    : issuer_(std::move(issuer)), discovered_(std::move(discovered)) {}

// discovered_ stays empty here, so no callback ever runs for an endpoint given up front.
IssuerEndpoint::IssuerEndpoint(std::string issuer, oauth2::Endpoint endpoint)
    : issuer_(std::move(issuer)), endpoint_(std::move(endpoint)) {}

bool IssuerEndpoint::known() const {
  std::lock_guard lock(mu_);
  return endpoint_.has_value();
}

Result<oauth2::Endpoint> IssuerEndpoint::Get(const Context& ctx) {
  {
    std::lock_guard lock(mu_);
    if (endpoint_) return *endpoint_;
  }
  // Not under the lock: a discovery can take its whole time-out, and callers that only
  // ask whether it is known must not wait for it.
  auto found = TokenEndpoint(ctx, issuer_);
  // A failure stores nothing, so the next Get tries discovery again.
  if (!found) return fail(wrap("sign-in service unreachable", wrap("oidc discovery", found.error())));
  bool first = false;
  oauth2::Endpoint ep;
  {
    std::lock_guard lock(mu_);
    first = !endpoint_;
    // Whoever answered first wins, so every copy shares one learned client-auth style.
    if (first) endpoint_ = std::move(*found);
    ep = *endpoint_;
  }
  // Two threads that both missed the stored value each send a request; only the one that stored
  // its result runs discovered_, and the other returns the stored copy.
  if (first && discovered_) discovered_();
  return ep;
}

}  // namespace velk::usersession
