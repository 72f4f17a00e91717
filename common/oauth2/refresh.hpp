#pragma once
// The OAuth 2.0 refresh-token grant (RFC 6749 section 6) for a public client, and the
// rule that decides when a stored token is due for it.

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/time.hpp"
#include "oauth2/token.hpp"

namespace velk::oauth2 {

/// How the client proves its id to the token endpoint.
enum class AuthStyle {
  // HTTP Basic first; once more with client_id in the form only when the issuer refused
  // the client's authentication (never when it refused the grant). The style that worked
  // is the only one every copy of that Endpoint uses from then on.
  AutoDetect,
  InHeader,
  InParams,
};

/// Where an issuer's OAuth 2.0 operations live. The session layer fills only TokenURL.
struct Endpoint {
  std::string AuthURL;
  std::string DeviceAuthURL;
  std::string TokenURL;
  AuthStyle Style = AuthStyle::AutoDetect;
  /// What AutoDetect found to work (AutoDetect until something did), shared by the
  /// copies of this endpoint: a provider that takes the client id only in the form costs
  /// one refused request per run, not one per refresh, and a refused grant is then
  /// reported as such rather than as the other style's refusal.
  std::shared_ptr<std::atomic<AuthStyle>> Learned = std::make_shared<std::atomic<AuthStyle>>(AuthStyle::AutoDetect);
};

/// Payload of an error reply from the token endpoint (reach it with `as<RetrieveError>`).
struct RetrieveError {
  long Status = 0;
  std::string StatusText;
  std::string ErrorCode;         // "error" of the reply, e.g. "invalid_grant"
  std::string ErrorDescription;  // "error_description"
  std::string ErrorURI;          // "error_uri"
  std::string Body;              // the raw reply body
};

/// A token is refreshed this long before it expires.
inline constexpr std::chrono::seconds kExpiryDelta{10};

/// Every refresh (all of its attempts together) ends within this time: the callers
/// hold a lock across it, so a hung issuer must not hold them forever.
inline constexpr std::chrono::seconds kRefreshTimeout{30};

/// Non-empty access token and no expiry, or an expiry more than kExpiryDelta away.
bool Valid(const Token& t, const Time& now);

/// "oauth2: token expired and refresh token is not set".
extern const Error ErrNoRefreshToken;

/// The issuer refused the grant itself (revoked, expired or reused refresh token): its
/// code is "invalid_grant", or its description, a space and raw body mention
/// "RefreshToken". No other way of asking changes that answer.
bool IsGrantError(const Error& err);

/// The issuer refused how the client proved its id, not the grant: "invalid_client",
/// "unauthorized_client", HTTP 401, or an "invalid_request" whose description is about
/// the client's credentials. Another authentication style may get through.
bool IsClientAuthError(const Error& err);

/// Exchanges `refreshToken` for a new token. When the reply carries no refresh token
/// the new token keeps the one that was sent.
Result<Token> RefreshGrant(const Context& ctx, const Endpoint& ep, std::string_view clientID,
                           std::string_view refreshToken);

/// `current` while it is valid; otherwise a refreshed token (ErrNoRefreshToken when
/// there is nothing to refresh it with).
Result<Token> ReuseOrRefresh(const Context& ctx, const Endpoint& ep, std::string_view clientID, const Token& current);

}  // namespace velk::oauth2
