#pragma once
// Runs each bound-operation call on a thread of its own without paying for a new
// thread every time: a call goes to an idle thread when there is one, otherwise a new
// thread is started, so no call ever waits behind another. Threads idle for a while
// end by themselves. The pool owns its threads and joins every one: those that ended
// when the next call comes, the rest when it is closed.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace velk::shell {

class CallPool {
 public:
  explicit CallPool(std::chrono::milliseconds idleLimit = std::chrono::seconds(30)) : idleLimit_(idleLimit) {}
  CallPool(const CallPool&) = delete;
  CallPool& operator=(const CallPool&) = delete;
  /// Closes the pool; never from one of its own calls.
  ~CallPool() { close(); }

  /// Runs `task` on a pool thread; false, without running it, once the pool is closed.
  bool run(std::function<void()> task);

  /// Waits up to `limit` until no call is running or queued; false when some remain.
  bool waitIdle(std::chrono::milliseconds limit);

  /// Takes no more calls, lets the queued and running ones finish and joins every
  /// thread. Called from outside the pool (a call cannot wait for itself).
  void close();

  /// Threads now waiting for a call (for tests).
  int idleThreads();

 private:
  struct Worker {
    std::jthread thread;
    bool finished = false;  // guarded by mu_; the thread's last act
  };
  void work(Worker& self);

  const std::chrono::milliseconds idleLimit_;
  std::mutex mu_;  // guards queue_, idle_, busy_, closed_, workers_ and each Worker::finished
  std::condition_variable wake_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> queue_;
  int idle_ = 0;      // threads waiting for a call
  int busy_ = 0;      // calls queued or running
  bool closed_ = false;
  std::list<Worker> workers_;  // a list: each thread keeps a reference to its own entry
};

}  // namespace velk::shell
