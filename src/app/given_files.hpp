#pragma once
// Files the user gave the window by dropping or pasting them: which of them may be
// attached, and why the others may not.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::app {

struct SortedFiles {
  std::vector<std::string> paths;    // local regular files, in the order given, each once
  std::vector<std::string> refused;  // one text for each entry not taken
};

/// The entries of a text/uri-list: one a line (CR LF or LF), blank lines and "#"
/// comments skipped.
std::vector<std::string> uriListEntries(std::string_view text);

/// The local path of a file: URI (percent escapes decoded; no host, "localhost" or
/// this machine's name), or nullopt for any other URI.
std::optional<std::string> localPath(std::string_view uri, std::string_view hostName);

/// Sorts a uri-list: local regular files outside `sessionDir` are taken; other URIs,
/// folders, special files, missing files and files of the session directory are
/// refused with a text naming them.
SortedFiles sortGivenFiles(std::string_view uriList, const std::optional<std::string>& sessionDir,
                           std::string_view hostName);

/// True when `file` is inside `dir` (or is `dir` itself, with `orSame`), both resolved
/// through links.
bool insideDir(const std::string& file, const std::string& dir, bool orSame = false);

}  // namespace velk::app
