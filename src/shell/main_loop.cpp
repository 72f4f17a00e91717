#include "shell/main_loop.hpp"

#include <glib.h>

#include <atomic>
#include <cstdint>

namespace velk::shell {

namespace {

// GLib's queue orders the hop, but GLib is not built for ThreadSanitizer, which cannot
// see its locks. This counter says the same order in terms every tool sees: the sender
// releases, the main thread acquires before it runs anything it was given.
std::atomic<std::uint64_t> hops{0};

using Task = std::function<void()>;

gboolean runTask(gpointer p) {
  hops.load(std::memory_order_acquire);
  (*static_cast<Task*>(p))();
  return G_SOURCE_REMOVE;
}

void dropTask(gpointer p) { delete static_cast<Task*>(p); }

}  // namespace

void onMainThread(std::function<void()> fn) {
  auto* task = new Task(std::move(fn));
  hops.fetch_add(1, std::memory_order_release);
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, runTask, task, dropTask);
}

}  // namespace velk::shell
