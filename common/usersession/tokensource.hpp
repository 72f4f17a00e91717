#pragma once
// The refreshing token source over the session file. The file is shared with the
// sibling tool and possibly other instances, so it is re-read before every use: a
// refresh made elsewhere is picked up instead of repeated, and a refresh token rotated
// away by someone else is retried once with the one now on disk.

#include <memory>
#include <mutex>
#include <string>

#include "base/context.hpp"
#include "base/error.hpp"
#include "oauth2/refresh.hpp"
#include "oauth2/token.hpp"
#include "usersession/config.hpp"

namespace velk::usersession {

class FileTokenSource final : public oauth2::TokenSource {
 public:
  FileTokenSource(Context ctx, std::string path, std::shared_ptr<Config> cfg, oauth2::Endpoint endpoint);

  /// A valid access token, refreshed (and written back) when it is within 10 seconds
  /// of its expiry. ErrSessionExpired when the issuer rejects the refresh token.
  Result<oauth2::Token> Token() override;

  /// Refreshes now whatever the stored expiry says; ErrSessionExpired when there is no
  /// refresh token or the issuer rejects it.
  Status ForceRefresh();

 private:
  void reload();
  Result<oauth2::Token> tokenLocked();
  Result<oauth2::Token> refreshLocked();
  Status persistIfChanged(const oauth2::Token& t);

  // Serialises every operation, including the network refresh and the file write, so
  // at most one refresh per source is in flight. Guards the token fields of *cfg
  // (AccessToken, RefreshToken, Expiry), the only ones this source changes.
  std::mutex mu;
  // The last save failed: memory holds tokens the issuer issued after the file's (and
  // may have rotated the file's refresh token away), so the file must not win.
  bool unsaved = false;
  const std::string path;
  const std::shared_ptr<Config> cfg;
  const std::string clientID;
  const oauth2::Endpoint endpoint;
  const Context ctx;
};

/// Stores its arguments; the client id comes from cfg->ClientID. `cfg` is the record
/// the caller keeps too: refreshed tokens are written into it in place.
std::shared_ptr<FileTokenSource> NewFileTokenSource(Context ctx, std::string path, std::shared_ptr<Config> cfg,
                                                    oauth2::Endpoint endpoint);

/// True when `err` is, or wraps, a token-endpoint error whose code is "invalid_grant"
/// or whose description, a space and raw body mention "RefreshToken".
bool isInvalidGrant(const Error& err);

}  // namespace velk::usersession
