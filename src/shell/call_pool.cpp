#include "shell/call_pool.hpp"

#include <thread>

namespace velk::shell {

void CallPool::run(std::function<void()> task) {
  bool reuse = false;
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(task));
    ++busy_;
    // Enough idle threads are waiting to take every queued call at once: wake one.
    reuse = queue_.size() <= static_cast<std::size_t>(idle_);
  }
  // Woken after the lock is released, so the worker does not wake only to wait for
  // it: every page call pays this hop.
  if (reuse) {
    wake_.notify_one();
    return;
  }
  std::thread([self = shared_from_this()] { self->worker(); }).detach();
}

void CallPool::worker() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (!queue_.empty()) {
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      task();
      task = nullptr;  // its captures are released before the call counts as done
      lock.lock();
      --busy_;
      changed_.notify_all();
      continue;
    }
    ++idle_;
    bool woke = wake_.wait_for(lock, idleLimit_, [&] { return !queue_.empty(); });
    --idle_;
    if (!woke) return;
  }
}

bool CallPool::waitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return busy_ == 0; });
}

int CallPool::idleThreads() {
  std::lock_guard lock(mu_);
  return idle_;
}

}  // namespace velk::shell
