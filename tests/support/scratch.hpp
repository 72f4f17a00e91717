#pragma once
// Scratch directories, environment overrides, whole-file reads and writes, and polling,
// shared by every suite that touches the file system or waits on another thread.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velk::testing {

/// A fresh directory, removed with everything in it at the end of the scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  /// The path of `name` inside the directory.
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

/// Sets (or, with nullopt, unsets) an environment variable for the scope, restoring the
/// old value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

std::string readFile(const std::string& path);
/// Replaces the file's content; the path of the file, for chaining.
std::string writeFile(const std::string& path, std::string_view bytes);
/// Permission bits of the file.
unsigned modeOf(const std::string& path);
/// Names in `dir` that start with `prefix`.
std::vector<std::string> entriesWithPrefix(const std::string& dir, std::string_view prefix);

/// A name no other test of this run uses, nor another test binary on the same peers.
std::string uniqueName(std::string_view prefix);

/// Polls `done` every few milliseconds for up to `limit`; its last answer.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5));

}  // namespace velk::testing
