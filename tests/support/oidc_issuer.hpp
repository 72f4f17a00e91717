#pragma once
// A real OpenID Connect issuer for sign-in tests: the npm package oidc-provider run by
// Node from tests/support/oidc on a loopback port, with one public client
// ("velk-zuzo", PKCE, rotating refresh tokens). The test signs a user in over HTTP as
// a native app would, can revoke tokens, close and reopen the issuer's port, and reads
// how many token requests the issuer saw.

#include <sys/types.h>

#include <string>

#include "base/error.hpp"
#include "base/time.hpp"

namespace velk::testing {

class OidcIssuer {
 public:
  static constexpr const char* kClientID = "velk-zuzo";

  OidcIssuer();   // on a free port, not started
  ~OidcIssuer();  // ends the issuer and removes its files
  OidcIssuer(const OidcIssuer&) = delete;
  OidcIssuer& operator=(const OidcIssuer&) = delete;

  /// Starts the issuer and waits until its port accepts connections.
  Status Start();
  /// Closes the issuer's port (every grant stays) and waits until it refuses.
  Status Close();
  /// Opens it again and waits until it accepts.
  Status Open();

  /// "http://127.0.0.1:PORT", the issuer URL.
  std::string url() const;
  int port() const { return port_; }

  struct Tokens {
    std::string access, refresh;
    Time expiry;
  };
  /// The PKCE authorization-code sign-in of `user`, through the provider's own sign-in
  /// and consent pages.
  Result<Tokens> SignIn(const std::string& user) const;
  /// Revokes `token` at the revocation endpoint, as the client: the provider revokes
  /// every token of its grant with it, the refresh token too.
  Status Revoke(const std::string& token) const;
  /// Revokes the access token `token` alone; its refresh token stays good.
  Status RevokeAccessTokenOnly(const std::string& token) const;
  /// True when the userinfo endpoint accepts `accessToken` (what a resource server checks).
  bool accepts(const std::string& accessToken) const;
  /// POST requests to the token endpoint since the start.
  int tokenRequests() const;

  /// The issuer's own output so far (for failure messages).
  std::string output() const;

 private:
  Status waitForPort(bool open) const;
  Status command(const std::string& line);

  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
  std::string dir_;
};

}  // namespace velk::testing
