#pragma once
// The one way other threads reach the main thread, where everything GTK and WebKit
// lives: a hop onto the default main loop.

#include <functional>

namespace velk::shell {

/// Runs `fn` on the main thread: at once when called there, otherwise in a later turn
/// of its loop. Whatever the caller wrote before the hop is visible to `fn`.
void onMainThread(std::function<void()> fn);

}  // namespace velk::shell
