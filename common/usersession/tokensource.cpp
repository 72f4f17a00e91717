#include "usersession/tokensource.hpp"

#include <chrono>
#include <utility>

namespace velk::usersession {

FileTokenSource::FileTokenSource(Context ctx, std::string path, std::shared_ptr<Config> cfg, oauth2::Endpoint endpoint)
    : path(std::move(path)),
      cfg(std::move(cfg)),
      clientID(this->cfg->ClientID),
      endpoint(std::move(endpoint)),
      ctx(std::move(ctx)) {}

std::shared_ptr<FileTokenSource> NewFileTokenSource(Context ctx, std::string path, std::shared_ptr<Config> cfg,
                                                    oauth2::Endpoint endpoint) {
  return std::make_shared<FileTokenSource>(std::move(ctx), std::move(path), std::move(cfg), std::move(endpoint));
}

bool isInvalidGrant(const Error& err) {
  const auto* re = as<oauth2::RetrieveError>(err);
  if (re == nullptr) return false;
  if (re->ErrorCode == "invalid_grant") return true;
  return (re->ErrorDescription + " " + re->Body).find("RefreshToken") != std::string::npos;
}

void FileTokenSource::reload() {
  auto onDisk = LoadFrom(path);
  if (!onDisk) return;  // keep what we have; the next use tries again
  cfg->AccessToken = onDisk->AccessToken;
  cfg->RefreshToken = onDisk->RefreshToken;
  cfg->Expiry = onDisk->Expiry;
}

Result<oauth2::Token> FileTokenSource::tokenLocked() {
  oauth2::Token current{cfg->AccessToken, "Bearer", cfg->RefreshToken, cfg->Expiry};
  auto t = oauth2::ReuseOrRefresh(ctx, endpoint, clientID, current);
  if (!t) return t;
  if (auto s = persistIfChanged(*t); !s) return fail(s.error());
  return t;
}

Result<oauth2::Token> FileTokenSource::refreshLocked() {
  if (cfg->RefreshToken.empty()) return fail(ErrSessionExpired);
  return oauth2::RefreshGrant(ctx, endpoint, clientID, cfg->RefreshToken);
}

Status FileTokenSource::persistIfChanged(const oauth2::Token& t) {
  if (t.AccessToken == cfg->AccessToken && t.RefreshToken == cfg->RefreshToken && t.Expiry == cfg->Expiry) return {};
  cfg->AccessToken = t.AccessToken;
  cfg->Expiry = t.Expiry;
  if (!t.RefreshToken.empty()) cfg->RefreshToken = t.RefreshToken;
  return SaveTo(path, *cfg);
}

Result<oauth2::Token> FileTokenSource::Token() {
  std::lock_guard lock(mu);
  reload();
  auto t = tokenLocked();
  if (!t && isInvalidGrant(t.error())) {
    // Another process may have refreshed, and so rotated, the refresh token between
    // our read of the file and our request.
    reload();
    t = tokenLocked();
  }
  if (!t && isInvalidGrant(t.error())) return fail(ErrSessionExpired);
  return t;
}

Status FileTokenSource::ForceRefresh() {
  std::lock_guard lock(mu);
  reload();
  auto t = refreshLocked();
  if (!t && isInvalidGrant(t.error())) {
    reload();
    t = refreshLocked();
  }
  if (!t) {
    if (isInvalidGrant(t.error())) return fail(ErrSessionExpired);
    return fail(t.error());
  }
  return persistIfChanged(*t);
}

}  // namespace velk::usersession
