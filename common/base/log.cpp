/*
 * Both loggers build a whole line and hand it to `emit`, which passes it to the current sink or,
 * when none is set, writes it to standard error. `setSink` and `emit` share one mutex, so a line
 * is never split between threads and a sink is never swapped while it is being called. `line` adds
 * a local-time prefix and escapes control bytes. `record` writes one JSON object.
 */
#include "base/log.hpp"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/time.hpp"

namespace velk::log {

namespace {
// Held for the whole sink call as well, not just while the sink is read.
std::mutex sinkMu;  // guards currentSink
Sink currentSink;

void writeStderr(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(STDERR_FILENO, s.data(), s.size());
    // An error or a zero-byte write drops the rest of the line instead of looping forever.
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

void emit(std::string_view s) {
  std::lock_guard lock(sinkMu);
  if (currentSink) {
    currentSink(s);
  } else {
    writeStderr(s);
  }
}
}  // namespace

Sink setSink(Sink sink) {
  std::lock_guard lock(sinkMu);
  return std::exchange(currentSink, std::move(sink));
}

void line(std::string_view text) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char prefix[32];
  std::strftime(prefix, sizeof prefix, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string out(prefix);
  out.reserve(out.size() + text.size() + 1);
  // A line stays one line: texts from the page or the service cannot start lines
  // of their own that would read as the program's.
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 && c != '\t') {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '\n';
  emit(out);
}

void record(Level level, std::string_view message, std::vector<Field> fields) {
  nlohmann::ordered_json j;
  j["level"] = level == Level::Info ? "info" : "warn";
  // A field named "time" or "message" is overwritten below, because those two keys are set after
  // the fields.
  for (auto& [key, value] : fields) j[key] = std::move(value);
  j["time"] = Time::Now().truncateToSeconds().rfc3339();
  j["message"] = message;
  // The replace handler turns invalid UTF-8 into U+FFFD instead of throwing.
  emit(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

}  // namespace velk::log
