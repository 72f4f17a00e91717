/*
 * Implements the scratch helpers. TempDir creates a unique directory under the system temporary
 * path. When it is destroyed, it gives each subdirectory owner permissions again and then deletes
 * the tree. ScopedEnv records a variable's prior state and puts it back. The file helpers read and
 * write whole files in binary. uniqueName combines the prefix, the process id and a per-process
 * counter. eventually polls a predicate until it holds or a time limit runs out.
 */
#include "support/scratch.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace velk::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string tmpl = (fs::temp_directory_path() / "velk-test-XXXXXX").string();
  // A constructor has no result to report failure through, so it throws.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp " + tmpl + " failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Tests may leave directories without write permission behind.
  for (auto& e : fs::recursive_directory_iterator(path_, ec)) {
    if (e.is_directory(ec)) ::chmod(e.path().c_str(), 0700);
  }
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
  // The old value is copied before setenv or unsetenv, because either one may invalidate the
  // pointer getenv returned.
  if (const char* old = std::getenv(name)) old_ = old;
  if (value) ::setenv(name, value->c_str(), 1);
  else ::unsetenv(name);
}

ScopedEnv::~ScopedEnv() {
  // Restores exactly the earlier state: a variable that was unset is unset again rather than left
  // empty.
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string writeFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  // Keeps the permission bits along with setuid, setgid and sticky; if stat fails, st stays zeroed
  // and the result is 0.
  return st.st_mode & 07777;
}

std::vector<std::string> entriesWithPrefix(const std::string& dir, std::string_view prefix) {
  std::vector<std::string> out;
  for (auto& e : fs::directory_iterator(dir)) {
    auto name = e.path().filename().string();
    if (name.starts_with(prefix)) out.push_back(name);
  }
  return out;
}

std::string uniqueName(std::string_view prefix) {
  static std::atomic<int> n{0};
  // For example, prefix "q" in process 4242 gives "q4242x0", then "q4242x1". The atomic counter
  // keeps threads from getting the same number.
  return std::string(prefix) + std::to_string(::getpid()) + "x" + std::to_string(n.fetch_add(1));
}

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // One last check after the deadline, so a condition that became true during the final 2 ms sleep
  // still counts.
  return done();
}

}  // namespace velk::testing
