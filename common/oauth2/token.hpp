#pragma once
// The OAuth 2.0 token-source contract shared by the service client (which takes a
// bearer token for every request) and the refreshing source of the session file.

#include <string>
#include <string_view>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/time.hpp"

namespace velk::oauth2 {

struct Token {
  std::string AccessToken;
  std::string TokenType;
  std::string RefreshToken;
  Time Expiry;  // zero: no known expiry
};

/// "oauth2: this token source cannot renew its token": Renew of a source that has no
/// way to a fresh token.
extern const Error ErrCannotRenew;

/// Anything that gives the current token on request. Implementations are safe to
/// call from several threads at once.
class TokenSource {
 public:
  virtual ~TokenSource() = default;
  /// The token; whatever the source waits for (its lock, a refresh) ends with `ctx`,
  /// and then the context's error is returned.
  virtual Result<oauth2::Token> Token(const Context& ctx) = 0;
  /// Token with a context that never ends, for callers that have none.
  Result<oauth2::Token> Token() { return Token(Context::Background()); }
  /// A server refused `rejected` although it was not due (revoked, or the clocks
  /// disagree): make the next Token a fresh one, unless the source already holds a
  /// different token. Sources that cannot refresh refuse.
  virtual Status Renew(const Context& ctx, std::string_view rejected) {
    (void)ctx, (void)rejected;
    return fail(ErrCannotRenew);
  }
};

/// Always the same token; for tests and tools.
class StaticTokenSource final : public TokenSource {
 public:
  explicit StaticTokenSource(oauth2::Token t) : t_(std::move(t)) {}
  using TokenSource::Token;
  Result<oauth2::Token> Token(const Context&) override { return t_; }

 private:
  const oauth2::Token t_;
};

}  // namespace velk::oauth2
