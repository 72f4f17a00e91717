// Hands work from a reader thread to the GLib main loop of a test peer (the notification
// service, the settings portal). The work travels through a mutex of ours as well as GLib's
// idle queue: GLib is not built for ThreadSanitizer, so its own locks order nothing it can
// see, and whatever the reader wrote would look raced by the loop that reads it.
#pragma once

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>
#include <utility>

namespace velk::testpeer {

/// Runs `work` on the default main context's loop, after any work handed over before it.
inline void onLoop(std::function<void()> work) {
  static std::mutex mu;                           // guards queue
  static std::deque<std::function<void()>> queue;  // one entry per idle source added below
  {
    std::lock_guard lock(mu);
    queue.push_back(std::move(work));
  }
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer) -> gboolean {
        std::function<void()> next;
        {
          std::lock_guard lock(mu);
          next = std::move(queue.front());
          queue.pop_front();
        }
        next();
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
}

}  // namespace velk::testpeer
