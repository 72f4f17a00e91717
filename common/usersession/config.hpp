#pragma once
// Where the user's platform configuration lives, and the session file `config.json`
// in it. The file is shared with the sibling command-line tool ("velk login"), so its
// directory rules, record, JSON form, 0600 permission and atomic replace are a
// contract between the two programs. Stateless: callers that write serialise
// themselves (the token source does).

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/time.hpp"

namespace velk::usersession {

/// "not logged in — run: velk login": no session file, or one without an access token.
extern const Error ErrNotConfigured;
/// "session expired; re-authentication required": the issuer no longer accepts the
/// refresh token.
extern const Error ErrSessionExpired;

/// Brain service URL used when the session file names none (a build setting).
extern const std::string kDefaultBrainURL;

/// The session file record; members in the order of the file's keys.
struct Config {
  std::string BrainURL;
  std::string NATSURL;
  std::string Issuer;
  std::string ClientID;
  std::string AccessToken;
  std::string RefreshToken;
  Time Expiry;  // zero: no known expiry
  std::string UserID;
  std::string ForgejoURL;    // carried through unchanged; written only when non-empty
  std::string ForgejoToken;  // carried through unchanged; written only when non-empty
};

void to_json(nlohmann::ordered_json& j, const Config& c);
/// Unknown keys are ignored, missing ones stay empty; a wrong JSON type throws
/// json::DecodeError naming the key.
void from_json(const nlohmann::json& j, Config& c);

/// The file's exact bytes: two-space indent, no newline after the closing brace.
std::string encode(const Config& c);

/// The override when non-empty, else a non-empty $VELK_CONFIG_DIR, else defaultDir().
Result<std::string> ResolveDir(std::string_view override);
/// The user's configuration directory joined with "velk".
Result<std::string> defaultDir();
/// ResolveDir(override) joined with "config.json".
Result<std::string> Path(std::string_view override);
/// LoadFrom(Path(override)).
Result<Config> Load(std::string_view override);
/// Reads one session file; an empty brain_url becomes kDefaultBrainURL in memory.
Result<Config> LoadFrom(const std::string& path);
/// Replaces the file at `path` with `c` atomically (0700 directory, 0600 file; the
/// data and the rename are flushed to stable storage).
Status SaveTo(const std::string& path, const Config& c);

}  // namespace velk::usersession
