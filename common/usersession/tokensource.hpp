#pragma once
// The refreshing token source over the session file. The file is shared with the
// sibling tool and possibly other instances, so it is re-read before every use: a
// refresh made elsewhere is picked up instead of repeated, and a refresh token rotated
// away by someone else is retried once with the one now on disk.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.hpp"
#include "base/error.hpp"
#include "oauth2/refresh.hpp"
#include "oauth2/token.hpp"
#include "usersession/config.hpp"
#include "usersession/discovery.hpp"

namespace velk::usersession {

class FileTokenSource final : public oauth2::TokenSource {
 public:
  /// `ctx` bounds the source's whole life: every wait and refresh also ends with it.
  /// The issuer's token endpoint is asked for only when a refresh is due.
  FileTokenSource(Context ctx, std::string path, std::shared_ptr<Config> cfg, std::shared_ptr<IssuerEndpoint> issuer);

  using oauth2::TokenSource::Token;
  /// A valid access token, refreshed (and written back) when it is within 10 seconds
  /// of its expiry. ErrSessionExpired when the issuer rejects the refresh token; the
  /// discovery's error when the token is due and the issuer has never answered. Waiting
  /// for another caller's refresh, for the peer lock and for the issuer all end with
  /// `ctx` (or the source's context), with that context's error.
  Result<oauth2::Token> Token(const Context& ctx) override;

  /// Refreshes now whatever the stored expiry says; ErrSessionExpired when there is no
  /// refresh token or the issuer rejects it.
  Status ForceRefresh(const Context& ctx = Context::Background());
  /// ForceRefresh, unless the file or memory holds another access token than
  /// `rejected` by now (another caller or process refreshed already).
  Status Renew(const Context& ctx, std::string_view rejected) override;

  /// The issuer refused this sign-in's refresh token (or there is none to renew a
  /// refused token with): every use fails with ErrSessionExpired, without a request,
  /// until the file holds other tokens (the sibling tool signed the user in again).
  bool expired() const { return expired_.load(); }
  /// Hears every change of expired(), on the thread that saw it. Set before first use.
  void onExpiryChange(std::function<void(bool expired)> listener) { expiryListener_ = std::move(listener); }

 private:
  class Turn;
  void reload();
  Result<oauth2::Token> tokenLocked(const Context& ctx);
  Result<oauth2::Token> refreshLocked(const Context& ctx);
  Status persistIfChanged(const oauth2::Token& t);
  /// The rest of Token and of refreshUnless, once the file was read.
  Result<oauth2::Token> tokenAfterReload(Turn& turn);
  Status refreshAfterReload(Turn& turn);
  /// ForceRefresh, or nothing when the access token held differs from `unless`.
  Status refreshUnless(const Context& ctx, std::optional<std::string_view> unless);
  /// Notes how an operation ended: ErrSessionExpired marks the tokens held now as
  /// dead, a success clears the mark; other failures change nothing.
  template <class R>
  R settle(R result);
  /// The tokens held now are those the issuer refused.
  bool dead() const;

  // One operation at a time, including the network refresh and the file write, so at
  // most one refresh per source is in flight; the others wait for their turn only as
  // long as their contexts last. A mutex would hold them for a whole refresh.
  std::mutex turnMu_;  // guards busy_
  std::condition_variable turnFree_;
  bool busy_ = false;

  // Touched only by the caller whose turn it is (see Turn).
  // The last save failed: memory holds tokens the issuer issued after the file's (and
  // may have rotated the file's refresh token away), so the file must not win.
  bool unsaved_ = false;
  const std::string path_;
  // The token fields (AccessToken, RefreshToken, Expiry) are the only ones this source
  // changes, and only during a turn.
  const std::shared_ptr<Config> cfg_;
  const std::string clientID_;
  const std::shared_ptr<IssuerEndpoint> issuer_;
  const Context ctx_;

  // Touched only by the caller whose turn it is: the access and refresh tokens the
  // session expired with.
  std::optional<std::pair<std::string, std::string>> dead_;
  std::atomic<bool> expired_{false};
  std::function<void(bool)> expiryListener_;  // set before first use, then read-only
};

/// Stores its arguments; the client id comes from cfg->ClientID. `cfg` is the record
/// the caller keeps too: refreshed tokens are written into it in place.
std::shared_ptr<FileTokenSource> NewFileTokenSource(Context ctx, std::string path, std::shared_ptr<Config> cfg,
                                                    std::shared_ptr<IssuerEndpoint> issuer);
/// The same over an endpoint already discovered.
std::shared_ptr<FileTokenSource> NewFileTokenSource(Context ctx, std::string path, std::shared_ptr<Config> cfg,
                                                    oauth2::Endpoint endpoint);

/// True when `err` is, or wraps, a token-endpoint error whose code is "invalid_grant"
/// or whose description, a space and raw body mention "RefreshToken".
bool isInvalidGrant(const Error& err);

}  // namespace velk::usersession
