#pragma once
// The OAuth 2.0 token-source contract shared by the service client (which takes a
// bearer token for every request) and the refreshing source of the session file.

#include <string>

#include "base/error.hpp"
#include "base/time.hpp"

namespace velk::oauth2 {

struct Token {
  std::string AccessToken;
  std::string TokenType;
  std::string RefreshToken;
  Time Expiry;  // zero: no known expiry
};

/// Anything that gives the current token on request. Implementations are safe to
/// call from several threads at once.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual Result<oauth2::Token> Token() = 0;
};

/// Always the same token; for tests and tools.
class StaticTokenSource final : public TokenSource {
 public:
  explicit StaticTokenSource(oauth2::Token t) : t_(std::move(t)) {}
  Result<oauth2::Token> Token() override { return t_; }

 private:
  const oauth2::Token t_;
};

}  // namespace velk::oauth2
