#include "base/json_write.hpp"
#include "shell/main_loop.hpp"
#include "shell/shell.hpp"

namespace velk::shell {

void Shell::emit(std::string_view name, const nlohmann::ordered_json& payload) {
  // Serialised here, on the emitting thread, outside the lock.
  std::string json;
  json::writeDump(json, payload);
  emitText(name, json);
}

void Shell::emitText(std::string_view name, std::string_view json) {
  bool schedule = false;
  {
    std::lock_guard lock(eventsMu_);
    if (closed_) return;
    // Escaped straight into the script (a copy of the event's bytes in the same pass),
    // so the main thread only takes the script.
    events_.add(name, json);
    schedule = !std::exchange(flushScheduled_, true);
  }
  if (schedule) {
    // One flush per main-loop turn carries every event queued until it runs.
    onMainThread([self = shared_from_this()] { self->flushEvents(); });
  }
}

void Shell::flushEvents() {
  std::string script;
  {
    std::lock_guard lock(eventsMu_);
    flushScheduled_ = false;
    if (closed_ || view_ == nullptr) return;
    script = events_.take();
  }
  if (script.empty()) return;
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

}  // namespace velk::shell
