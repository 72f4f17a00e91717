#include "usersession/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include "base/format.hpp"
#include "base/json.hpp"
#include "base/path.hpp"

#ifndef VELK_DEFAULT_BRAIN_URL
#error "VELK_DEFAULT_BRAIN_URL must be defined by the build"
#endif

namespace velk::usersession {

const Error ErrNotConfigured = Error::Sentinel("not logged in — run: velk login");
const Error ErrSessionExpired = Error::Sentinel("session expired; re-authentication required");
const std::string kDefaultBrainURL = VELK_DEFAULT_BRAIN_URL;

namespace {

constexpr const char* kFileName = "config.json";

// A session file is a few hundred bytes; anything near this is not one.
constexpr std::size_t kMaxFileSize = 1 << 20;
constexpr const char* kTempPrefix = "config.json.tmp-";

// "permission denied"
std::string errnoText(int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

// "open /x/config.json: permission denied"
Error sysError(std::string_view op, std::string_view path, int err) {
  return Error(strfmt("%s %s: %s", op, path, errnoText(err)));
}

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

Status mkdirAll(const std::string& dir, mode_t mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return fail(sysError("mkdir", dir, ENOTDIR));
  }
  std::string parent = path::dir(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (auto s = mkdirAll(parent, mode); !s) return s;
  }
  if (::mkdir(dir.c_str(), mode) != 0) {
    int err = errno;
    // Someone else may have made it meanwhile.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(sysError("mkdir", dir, err));
  }
  return {};
}

Status writeAll(int fd, std::string_view data, const std::string& name) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(sysError("write", name, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// The temporary file of one save: closed and removed by name on every way out. After
// a successful rename the removal finds nothing, which is fine.
struct TempFile {
  int fd = -1;
  std::string name;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!name.empty()) ::unlink(name.c_str());
  }
};

Status createTemp(const std::string& dir, TempFile& tmp) {
  std::random_device rd;
  for (int tries = 0; tries < 10000; ++tries) {
    std::string name = path::join(dir, kTempPrefix + std::to_string(static_cast<std::uint32_t>(rd())));
    int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      tmp.fd = fd;
      tmp.name = std::move(name);
      return {};
    }
    if (errno != EEXIST) return fail(sysError("createtemp", path::join(dir, std::string(kTempPrefix) + "*"), errno));
  }
  return fail(sysError("createtemp", path::join(dir, std::string(kTempPrefix) + "*"), EEXIST));
}

// Makes the rename itself durable. Some file systems cannot sync a directory; that is
// no reason to report a save that did happen as failed.
Status syncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return fail(sysError("open", dir, errno));
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0 && err != EINVAL && err != ENOTSUP && err != EROFS) return fail(sysError("sync", dir, err));
  return {};
}

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (err == ENOENT) return fail(ErrNotConfigured);
    return fail(sysError("open", path, err));
  }
  std::string data;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(sysError("read", path, err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
    if (data.size() > kMaxFileSize) {
      ::close(fd);
      return fail(strfmt("read %s: larger than 1 MiB", path));
    }
  }
  ::close(fd);
  return data;
}

// The parser's own message quotes the text it stopped at ("last read: '...'"), which
// in a session file is as likely as not a token: only the position and the kind of
// fault are kept.
Result<nlohmann::json> parseSessionFile(std::string_view data) {
  try {
    return nlohmann::json::parse(data.begin(), data.end());
  } catch (const nlohmann::json::parse_error& e) {
    std::string what = json::stripPrefix(e.what());
    if (auto quoted = what.find("; last read:"); quoted != std::string::npos) what.resize(quoted);
    // Errors without a position (none are expected) say nothing of the content either.
    if (!what.starts_with("parse error at line ")) what = "parse error at byte " + std::to_string(e.byte);
    return fail(what);
  } catch (const nlohmann::json::exception& e) {
    return fail(json::stripPrefix(e.what()));
  }
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Config& c) {
  j = nlohmann::ordered_json::object();
  j["brain_url"] = c.BrainURL;
  j["nats_url"] = c.NATSURL;
  j["issuer"] = c.Issuer;
  j["client_id"] = c.ClientID;
  j["access_token"] = c.AccessToken;
  j["refresh_token"] = c.RefreshToken;
  j["expiry"] = c.Expiry.rfc3339();
  j["user_id"] = c.UserID;
  json::putNonEmpty(j, "forgejo_url", c.ForgejoURL);
  json::putNonEmpty(j, "forgejo_token", c.ForgejoToken);
}

void from_json(const nlohmann::json& j, Config& c) {
  if (j.is_null()) return;
  json::expectObject(j, "Config");
  json::get(j, "brain_url", c.BrainURL);
  json::get(j, "nats_url", c.NATSURL);
  json::get(j, "issuer", c.Issuer);
  json::get(j, "client_id", c.ClientID);
  json::get(j, "access_token", c.AccessToken);
  json::get(j, "refresh_token", c.RefreshToken);
  json::get(j, "expiry", c.Expiry);
  json::get(j, "user_id", c.UserID);
  json::get(j, "forgejo_url", c.ForgejoURL);
  json::get(j, "forgejo_token", c.ForgejoToken);
}

std::string encode(const Config& c) {
  nlohmann::ordered_json j = c;
  // Text that is not valid UTF-8 is written with replacement characters instead of
  // failing the save.
  return j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Result<std::string> defaultDir() {
  std::string base = env("XDG_CONFIG_HOME");
  if (base.empty()) {
    std::string home = env("HOME");
    if (home.empty()) return fail("neither $XDG_CONFIG_HOME nor $HOME are defined");
    base = home + "/.config";
  } else if (base.front() != '/') {
    return fail("path in $XDG_CONFIG_HOME is relative");
  }
  return path::join(base, "velk");
}

Result<std::string> ResolveDir(std::string_view override) {
  if (!override.empty()) return std::string(override);
  if (std::string dir = env("VELK_CONFIG_DIR"); !dir.empty()) return dir;
  return defaultDir();
}

Result<std::string> Path(std::string_view override) {
  auto dir = ResolveDir(override);
  if (!dir) return fail(dir.error());
  return path::join(*dir, kFileName);
}

Result<Config> Load(std::string_view override) {
  auto p = Path(override);
  if (!p) return fail(p.error());
  return LoadFrom(*p);
}

Result<Config> LoadFrom(const std::string& path) {
  auto data = readFile(path);
  if (!data) return fail(data.error());
  auto parsed = parseSessionFile(*data);
  if (!parsed) return fail(wrap("parse config", parsed.error()));
  auto cfg = json::decodeValue<Config>(*parsed);
  if (!cfg) return fail(wrap("parse config", cfg.error()));
  if (cfg->AccessToken.empty()) return fail(ErrNotConfigured);
  if (cfg->BrainURL.empty()) cfg->BrainURL = kDefaultBrainURL;
  return cfg;
}

Status SaveTo(const std::string& path, const Config& c) {
  const std::string dir = path::dir(path);
  if (auto s = mkdirAll(dir, 0700); !s) return s;
  const std::string data = encode(c);

  TempFile tmp;
  if (auto s = createTemp(dir, tmp); !s) return s;
  if (::fchmod(tmp.fd, 0600) != 0) return fail(sysError("chmod", tmp.name, errno));
  if (auto s = writeAll(tmp.fd, data, tmp.name); !s) return s;
  // The new contents must be on disk before the name points at them, or a crash could
  // leave an empty session file behind.
  if (::fsync(tmp.fd) != 0) return fail(sysError("sync", tmp.name, errno));
  int fd = std::exchange(tmp.fd, -1);
  if (::close(fd) != 0) return fail(sysError("close", tmp.name, errno));
  if (::rename(tmp.name.c_str(), path.c_str()) != 0) {
    return fail(strfmt("rename %s %s: %s", tmp.name, path, errnoText(errno)));
  }
  return syncDir(dir);
}

}  // namespace velk::usersession
