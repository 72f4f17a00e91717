#include "usersession/tokensource.hpp"

#include <fcntl.h>
#include <errno.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <tuple>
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
  explicit PeerLock(const std::string& dir) { fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }
  PeerLock(const PeerLock&) = delete;
  PeerLock& operator=(const PeerLock&) = delete;
  ~PeerLock() {
    if (fd_ >= 0) ::close(fd_);  // closing drops the lock
  }

  // Waits for the lock until `ctx` ends (its error then). flock cannot be woken, so it is
  // tried again every few milliseconds in a sleep that the context's end cuts short. A
  // holder finishes within the refresh time-out; after a little longer than that we go
  // on without the lock, covered by the reload-and-retry.
  Status acquire(const Context& ctx) {
    if (fd_ < 0) return {};
    auto giveUp = std::chrono::steady_clock::now() + oauth2::kRefreshTimeout + std::chrono::seconds(5);
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) return {};
      if (std::chrono::steady_clock::now() >= giveUp) return {};
      if (ctx.sleepFor(std::chrono::milliseconds(5))) return fail(ctx.err().value_or(ErrCanceled));
    }
    return {};
  }

 private:
  int fd_ = -1;
};

}  // namespace

// The exclusive use of a source for one operation, taken within a context that ends
// with the caller's or the source's, whichever ends first.
class FileTokenSource::Turn {
 public:
  Turn(FileTokenSource& src, const Context& caller) : src_(src) {
    std::tie(ctx_, cancel_) = Context::WithCancelEither(caller, src.ctx_);
    std::unique_lock lock(src.turnMu_);
    if (!ctx_.waitUntil(lock, src.turnFree_, [&] { return !src.busy_; })) return;
    src.busy_ = true;
    held_ = true;
  }
  Turn(const Turn&) = delete;
  Turn& operator=(const Turn&) = delete;
  ~Turn() {
    if (held_) {
      {
        std::lock_guard lock(src_.turnMu_);
        src_.busy_ = false;
      }
      src_.turnFree_.notify_one();
    }
    cancel_();
  }

  /// Empty when the turn is ours; the context's error when it ended first.
  Status taken() const {
    if (held_) return {};
    return fail(ctx_.err().value_or(ErrCanceled));
  }
  const Context& ctx() const { return ctx_; }

 private:
  FileTokenSource& src_;
  Context ctx_;
  CancelFunc cancel_;
  bool held_ = false;
};

FileTokenSource::FileTokenSource(Context ctx, std::string path, std::shared_ptr<Config> cfg,
                                 std::shared_ptr<IssuerEndpoint> issuer)
    : path_(std::move(path)),
      cfg_(std::move(cfg)),
      clientID_(cfg_->ClientID),
      issuer_(std::move(issuer)),
      ctx_(std::move(ctx)) {}

std::shared_ptr<FileTokenSource> NewFileTokenSource(Context ctx, std::string path, std::shared_ptr<Config> cfg,
                                                    std::shared_ptr<IssuerEndpoint> issuer) {
  return std::make_shared<FileTokenSource>(std::move(ctx), std::move(path), std::move(cfg), std::move(issuer));
}

std::shared_ptr<FileTokenSource> NewFileTokenSource(Context ctx, std::string path, std::shared_ptr<Config> cfg,
                                                    oauth2::Endpoint endpoint) {
  auto issuer = std::make_shared<IssuerEndpoint>(cfg->Issuer, std::move(endpoint));
  return NewFileTokenSource(std::move(ctx), std::move(path), std::move(cfg), std::move(issuer));
}

bool isInvalidGrant(const Error& err) { return oauth2::IsGrantError(err); }

void FileTokenSource::reload() {
  if (unsaved_) {
    // Taking the file's older tokens back would throw away a refresh token that only
    // memory holds; write ours out instead, and try again next time if that fails.
    unsaved_ = !SaveTo(path_, *cfg_);
    return;
  }
  auto onDisk = LoadFrom(path_);
  if (!onDisk) return;  // keep what we have; the next use tries again
  cfg_->AccessToken = onDisk->AccessToken;
  cfg_->RefreshToken = onDisk->RefreshToken;
  cfg_->Expiry = onDisk->Expiry;
}

Result<oauth2::Token> FileTokenSource::tokenLocked(const Context& ctx) {
  oauth2::Token current{cfg_->AccessToken, "Bearer", cfg_->RefreshToken, cfg_->Expiry};
  // A peer's refresh may have made it valid: then the issuer is not needed at all.
  if (oauth2::Valid(current, Time::Now())) return current;
  auto endpoint = issuer_->Get(ctx);
  if (!endpoint) return fail(endpoint.error());
  auto t = oauth2::ReuseOrRefresh(ctx, *endpoint, clientID_, current);
  if (!t) return t;
  if (auto s = persistIfChanged(*t); !s) return fail(s.error());
  return t;
}

Result<oauth2::Token> FileTokenSource::refreshLocked(const Context& ctx) {
  if (cfg_->RefreshToken.empty()) return fail(ErrSessionExpired);
  auto endpoint = issuer_->Get(ctx);
  if (!endpoint) return fail(endpoint.error());
  return oauth2::RefreshGrant(ctx, *endpoint, clientID_, cfg_->RefreshToken);
}

Status FileTokenSource::persistIfChanged(const oauth2::Token& t) {
  if (t.AccessToken == cfg_->AccessToken && t.RefreshToken == cfg_->RefreshToken && t.Expiry == cfg_->Expiry) {
    return {};
  }
  cfg_->AccessToken = t.AccessToken;
  cfg_->Expiry = t.Expiry;
  if (!t.RefreshToken.empty()) cfg_->RefreshToken = t.RefreshToken;
  auto saved = SaveTo(path_, *cfg_);
  unsaved_ = !saved;
  return saved;
}

bool FileTokenSource::dead() const {
  return dead_ && dead_->first == cfg_->AccessToken && dead_->second == cfg_->RefreshToken;
}

template <class R>
R FileTokenSource::settle(R result) {
  bool expired;
  if (result) {
    dead_.reset();
    expired = false;
  } else if (is(result.error(), ErrSessionExpired)) {
    dead_.emplace(cfg_->AccessToken, cfg_->RefreshToken);
    expired = true;
  } else {
    return result;
  }
  if (expired_.exchange(expired) != expired && expiryListener_) expiryListener_(expired);
  return result;
}

Result<oauth2::Token> FileTokenSource::Token(const Context& ctx) {
  Turn turn(*this, ctx);
  if (auto st = turn.taken(); !st) return fail(st.error());
  reload();
  // Both tokens of an expired session were refused: asking again only repeats that.
  if (dead()) return fail(ErrSessionExpired);
  return settle(tokenAfterReload(turn));
}

Result<oauth2::Token> FileTokenSource::tokenAfterReload(Turn& turn) {
  // Decide once: a second look at the clock could find the token due after this one
  // found it fresh, and refresh without the peer lock.
  oauth2::Token current{cfg_->AccessToken, "Bearer", cfg_->RefreshToken, cfg_->Expiry};
  if (oauth2::Valid(current, Time::Now())) return current;
  PeerLock peers(path::dir(path_));
  if (auto st = peers.acquire(turn.ctx()); !st) return fail(st.error());
  reload();  // a peer may have refreshed while we waited
  auto t = tokenLocked(turn.ctx());
  if (!t && isInvalidGrant(t.error())) {
    // Another process may have refreshed, and so rotated, the refresh token between
    // our read of the file and our request.
    reload();
    t = tokenLocked(turn.ctx());
  }
  if (!t && isInvalidGrant(t.error())) return fail(ErrSessionExpired);
  return t;
}

Status FileTokenSource::ForceRefresh(const Context& ctx) { return refreshUnless(ctx, std::nullopt); }

Status FileTokenSource::Renew(const Context& ctx, std::string_view rejected) { return refreshUnless(ctx, rejected); }

Status FileTokenSource::refreshUnless(const Context& ctx, std::optional<std::string_view> unless) {
  Turn turn(*this, ctx);
  if (auto st = turn.taken(); !st) return fail(st.error());
  PeerLock peers(path::dir(path_));
  if (auto st = peers.acquire(turn.ctx()); !st) return fail(st.error());
  reload();
  // Several calls refused the same token at once: the first one renews it.
  if (unless && !cfg_->AccessToken.empty() && cfg_->AccessToken != *unless) return {};
  if (dead()) return fail(ErrSessionExpired);
  return settle(refreshAfterReload(turn));
}

Status FileTokenSource::refreshAfterReload(Turn& turn) {
  auto t = refreshLocked(turn.ctx());
  if (!t && isInvalidGrant(t.error())) {
    reload();
    t = refreshLocked(turn.ctx());
  }
  if (!t) {
    if (isInvalidGrant(t.error())) return fail(ErrSessionExpired);
    return fail(t.error());
  }
  return persistIfChanged(*t);
}

}  // namespace velk::usersession
