#include "usersession/tokensource.hpp"

#include <fcntl.h>
#include <errno.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <utility>

#include "base/path.hpp"

namespace velk::usersession {

namespace {

// An advisory lock on the session file's directory, held by the process that is
// refreshing. Re-reading the file before each use does not stop two processes that
// read the same refresh token from both presenting it: the issuer rotates it for the
// first and rejects the second, and the second's one retry can still come before the
// first has written the new token. With the lock, the second waits and then finds the
// fresh token in the file. Peers that do not take it (or file systems without flock)
// are still covered by the reload-and-retry. The directory, not the file, is locked
// because every save replaces the file.
class PeerLock {
 public:
  PeerLock(const std::string& dir, const Context& ctx) {
    fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    // A holder finishes within the refresh time-out; never wait much longer than that.
    auto giveUp = std::chrono::steady_clock::now() + oauth2::kRefreshTimeout + std::chrono::seconds(5);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) break;
      if (std::chrono::steady_clock::now() >= giveUp || ctx.sleepFor(std::chrono::milliseconds(5))) break;
    }
  }
  PeerLock(const PeerLock&) = delete;
  PeerLock& operator=(const PeerLock&) = delete;
  ~PeerLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }

 private:
  int fd_ = -1;
};

}  // namespace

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
  if (unsaved) {
    // Taking the file's older tokens back would throw away a refresh token that only
    // memory holds; write ours out instead, and try again next time if that fails.
    unsaved = !SaveTo(path, *cfg);
    return;
  }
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
  auto saved = SaveTo(path, *cfg);
  unsaved = !saved;
  return saved;
}

Result<oauth2::Token> FileTokenSource::Token() {
  std::lock_guard lock(mu);
  reload();
  // Decide once: a second look at the clock could find the token due after this one
  // found it fresh, and refresh without the peer lock.
  oauth2::Token current{cfg->AccessToken, "Bearer", cfg->RefreshToken, cfg->Expiry};
  if (oauth2::Valid(current, Time::Now())) return current;
  PeerLock peers(path::dir(path), ctx);
  reload();  // a peer may have refreshed while we waited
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
  PeerLock peers(path::dir(path), ctx);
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
