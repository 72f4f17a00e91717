#include "shell/main_loop.hpp"
#include "shell/shell.hpp"

namespace velk::shell {

void Shell::emit(std::string_view name, const nlohmann::ordered_json& payload) {
  // Serialised here, on the emitting thread, so the main thread only concatenates.
  queueEvent(nlohmann::ordered_json::array({name, payload}).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void Shell::emitText(std::string_view name, std::string_view json) {
  std::string item = "[";
  item += nlohmann::ordered_json(name).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  item += ',';
  item += json;
  item += ']';
  queueEvent(std::move(item));
}

void Shell::queueEvent(std::string item) {
  bool schedule = false;
  {
    std::lock_guard lock(eventsMu_);
    if (closed_) return;
    if (!pending_.empty()) pending_ += ',';
    pending_ += item;
    schedule = !std::exchange(flushScheduled_, true);
  }
  if (schedule) {
    // One flush per main-loop turn carries every event queued until it runs.
    onMainThread([self = shared_from_this()] { self->flushEvents(); });
  }
}

void Shell::flushEvents() {
  std::string batch;
  {
    std::lock_guard lock(eventsMu_);
    flushScheduled_ = false;
    if (closed_ || view_ == nullptr) return;
    batch.swap(pending_);
  }
  if (batch.empty()) return;
  // Parsed as JSON, not evaluated as a literal: in a literal an untrusted "__proto__"
  // key would set the payload's prototype instead of being a member.
  std::string script = "window.velk.__deliver(JSON.parse(" +
                       nlohmann::ordered_json("[" + batch + "]")
                           .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) +
                       "))";
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

}  // namespace velk::shell
