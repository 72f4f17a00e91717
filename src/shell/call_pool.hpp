#pragma once
// Runs each bound-operation call on a thread of its own without paying for a new
// thread every time: a call goes to an idle thread when there is one, otherwise a new
// thread is started, so no call ever waits behind another. Threads idle for a while
// end by themselves.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace velk::shell {

/// Threads keep the pool alive while they run, so it is always made with make_shared.
class CallPool : public std::enable_shared_from_this<CallPool> {
 public:
  explicit CallPool(std::chrono::milliseconds idleLimit = std::chrono::seconds(30)) : idleLimit_(idleLimit) {}
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;

  void run(std::function<void()> task);

  /// Waits up to `limit` until no call is running or queued; false when some remain.
  bool waitIdle(std::chrono::milliseconds limit);

  /// Threads now waiting for a call (for tests).
  int idleThreads();

 private:
  void worker();

  const std::chrono::milliseconds idleLimit_;
  std::mutex mu_;  // guards queue_, idle_, busy_
  std::condition_variable wake_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  int idle_ = 0;      // threads waiting for a call
  int busy_ = 0;      // calls queued or running
};

}  // namespace velk::shell
