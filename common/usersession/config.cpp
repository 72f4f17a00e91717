/*
 * Finds, reads and writes the session file. Load resolves the path through Path, ResolveDir and
 * defaultDir. LoadFrom then reads at most 1 MiB with readFile, parses with parseSessionFile,
 * decodes through from_json, rejects a record without an access token and fills in
 * kDefaultBrainURL. SaveTo creates missing directories with mkdirAll at 0700 and passes the bytes
 * from encode to writeFileAtomic at 0600. The build must define VELK_DEFAULT_BRAIN_URL, or
 * compiling stops at the #error.
 */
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

#include "base/files.hpp"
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

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Creates dir and any missing parents, parents first, giving each new level mode; directories that
// already exist keep their own modes. The recursion stops when path::dir returns the same string,
// "." or "/".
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
    // errno is saved before lstat, which may overwrite it, so the error reported is mkdir's own.
    int err = errno;
    // Someone else may have made it meanwhile.
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return fail(sysError("mkdir", dir, err));
  }
  return {};
}

Result<std::string> readFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    // A missing file is the ordinary not-logged-in case, so it maps to ErrNotConfigured rather
    // than to an open error.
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
    // The check follows each append, so a file of exactly 1048576 bytes is accepted and one byte
    // more fails.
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
    // Everything from "; last read:" onward is cut, leaving the position and the kind of fault.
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
  // ordered_json keeps insertion order, so the file's keys come out in exactly this sequence;
  // expiry is always written, as RFC 3339 text.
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
  // A JSON null leaves c unchanged; any other non-object is rejected by expectObject before a key
  // is read.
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
  // File errors come back unwrapped so callers can still match ErrNotConfigured; parse and decode
  // errors are wrapped with "parse config".
  if (!data) return fail(data.error());
  auto parsed = parseSessionFile(*data);
  if (!parsed) return fail(wrap("parse config", parsed.error()));
  auto cfg = json::decodeValue<Config>(*parsed);
  if (!cfg) return fail(wrap("parse config", cfg.error()));
  // A file that parses but holds no access token counts as not logged in, the same as no file at
  // all.
  if (cfg->AccessToken.empty()) return fail(ErrNotConfigured);
  if (cfg->BrainURL.empty()) cfg->BrainURL = kDefaultBrainURL;
  return cfg;
}

Status SaveTo(const std::string& path, const Config& c) {
  const std::string dir = path::dir(path);
  if (auto s = mkdirAll(dir, 0700); !s) return s;
  return writeFileAtomic(path, encode(c), 0600);
}

}  // namespace velk::usersession
