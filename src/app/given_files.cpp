/*
 * Decides which dropped or pasted URIs may be attached. sortGivenFiles splits the text/uri-list
 * into entries with uriListEntries and turns each into a local path with localPath, which decodes
 * escapes through unescape. It then stats that path and checks it against the session directory
 * with insideDir. Each entry ends up either once in paths or as one message in refused, in the
 * order given.
 */
#include "app/given_files.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>

#include "base/path.hpp"

namespace velk::app {

std::vector<std::string> uriListEntries(std::string_view text) {
  std::vector<std::string> out;
  // A last line with no newline is still taken: find gives npos, so text becomes empty after it.
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    // A line is a comment only when its first non-blank character is '#'; a '#' later in a URI
    // stays part of it.
    if (line.empty() || line.front() == '#') continue;
    out.emplace_back(line);
  }
  return out;
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// %XX as its byte; a malformed escape, or one that would put a NUL or a "/" inside a
// name, makes the whole URI unusable.
std::optional<std::string> unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // A '%' needs two more characters. For "%4" at the end, i + 2 equals the size, so the whole
    // URI is dropped.
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // For example, "%41" gives 4 * 16 + 1 = 65.
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0' || c == '/') return std::nullopt;
    out += c;
    i += 2;
  }
  return out;
}

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), s.begin(), [](char a, char b) { return std::tolower(a) == b; });
}

// What a refusal calls an entry: the file's name when it is one, else the URI itself.
std::string shown(std::string_view uri, const std::optional<std::string>& path) {
  if (path) return path::base(*path);
  // Only the first 200 bytes of a long URI are shown.
  return std::string(uri.substr(0, 200));
}

}  // namespace

std::optional<std::string> localPath(std::string_view uri, std::string_view hostName) {
  if (!startsWithNoCase(uri, "file:")) return std::nullopt;
  std::string_view rest = uri.substr(5);
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    auto slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && host != "localhost" && host != hostName) return std::nullopt;
    rest.remove_prefix(slash);
  }
  if (!rest.starts_with('/')) return std::nullopt;
  // A query or fragment makes the URI unusable rather than being cut off.
  if (auto cut = rest.find_first_of("?#"); cut != std::string_view::npos) return std::nullopt;
  return unescape(rest);
}

bool insideDir(const std::string& file, const std::string& dir, bool orSame) {
  char* realDir = ::realpath(dir.c_str(), nullptr);
  char* realFile = ::realpath(file.c_str(), nullptr);
  bool inside = false;
  // If either path cannot be resolved, for example because it does not exist, the answer is false.
  if (realDir && realFile) {
    std::string_view d = realDir, f = realFile;
    // The separator check keeps "/home/u/sessions" from counting as inside "/home/u/s". A root dir
    // has no separator to check after it.
    inside = (orSame && f == d) || (f.starts_with(d) && f.size() > d.size() && (d == "/" || f[d.size()] == '/'));
  }
  std::free(realDir);
  std::free(realFile);
  return inside;
}

SortedFiles sortGivenFiles(std::string_view uriList, const std::optional<std::string>& sessionDir,
                           std::string_view hostName) {
  SortedFiles out;
  for (const auto& uri : uriListEntries(uriList)) {
    auto path = localPath(uri, hostName);
    std::string name = shown(uri, path);
    if (!path) {
      out.refused.push_back(name + ": only files on this computer can be attached");
      continue;
    }
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) {
      out.refused.push_back(name + ": " + std::strerror(errno));
    } else if (S_ISDIR(st.st_mode)) {
      out.refused.push_back(name + " is a folder: only files can be attached");
    } else if (!S_ISREG(st.st_mode)) {
      out.refused.push_back(name + " is not a regular file");
    } else if (sessionDir && insideDir(*path, *sessionDir)) {
      out.refused.push_back(name + ": files of the session directory cannot be attached");
    } else if (std::find(out.paths.begin(), out.paths.end(), *path) == out.paths.end()) {
      out.paths.push_back(*path);
    }
  }
  return out;
}

}  // namespace velk::app
