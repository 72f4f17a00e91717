#include "shell/event_batch.hpp"

#include <algorithm>

#include "base/json_write.hpp"

namespace velk::shell {

namespace {

constexpr std::string_view kStart = R"(window.velk.__deliver(JSON.parse("[)";
constexpr std::string_view kEnd = R"(]")))";
// Room a new batch takes at once: what the last one needed, within reason.
constexpr std::size_t kMaxReserve = 1 << 20;

}  // namespace

void EventBatch::add(std::string_view name, std::string_view json) {
  if (script_.empty()) {
    script_.reserve(std::min(std::max(lastSize_, kStart.size() + json.size() + 64), kMaxReserve));
    script_ += kStart;
  } else {
    script_ += ',';
  }
  // The event is ["name",payload]; inside the script's string every quote and
  // backslash of it is escaped once more.
  script_ += R"([\")";
  std::string quoted;
  json::writeEscaped(quoted, name);
  json::writeEscaped(script_, quoted);
  script_ += R"(\",)";
  json::writeEscaped(script_, json);
  script_ += ']';
}

std::string EventBatch::take() {
  if (script_.empty()) return {};
  script_ += kEnd;
  lastSize_ = script_.size();
  return std::exchange(script_, {});
}

}  // namespace velk::shell
