#include "shell/shell.hpp"

namespace velk::shell {

void Shell::emit(std::string_view name, const nlohmann::ordered_json& payload) {
  // Serialised here, on the emitting thread, so the main thread only concatenates.
  std::string item = nlohmann::ordered_json::array({name, payload}).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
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
    auto self = new std::shared_ptr<Shell>(shared_from_this());
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          (*static_cast<std::shared_ptr<Shell>*>(p))->flushEvents();
          return G_SOURCE_REMOVE;
        },
        self, [](gpointer p) { delete static_cast<std::shared_ptr<Shell>*>(p); });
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
  std::string script = "window.velk.__deliver([" + batch + "])";
  webkit_web_view_evaluate_javascript(view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

}  // namespace velk::shell
