#include "base/log.hpp"

#include <unistd.h>

#include <ctime>
#include <mutex>

#include "base/time.hpp"

namespace velk::log {

namespace {
std::mutex sinkMu;  // guards currentSink
Sink currentSink;

void writeStderr(std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(STDERR_FILENO, s.data(), s.size());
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
  out += text;
  out += '\n';
  emit(out);
}

void record(Level level, std::string_view message, std::vector<Field> fields) {
  nlohmann::ordered_json j;
  j["level"] = level == Level::Info ? "info" : "warn";
  for (auto& [key, value] : fields) j[key] = std::move(value);
  j["time"] = Time::Now().truncateToSeconds().rfc3339();
  j["message"] = message;
  emit(j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

}  // namespace velk::log
