#include "shell/call_pool.hpp"

#include "base/lists.hpp"

namespace velk::shell {

bool CallPool::run(std::function<void()> task) {
  std::list<Worker> ended;
  bool reuse = false;
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    queue_.push_back(std::move(task));
    ++busy_;
    // Enough idle threads are waiting to take every queued call at once: wake one.
    reuse = queue_.size() <= static_cast<std::size_t>(idle_);
    ended = takeIf(workers_, [](const Worker& w) { return w.finished; });
    if (!reuse) {
      // Started under the lock: the thread's first act is to take it, so its entry is
      // complete before it looks at it.
      auto& w = workers_.emplace_back();
      w.thread = std::jthread([this, &w] { work(w); });
    }
  }
  // Woken after the lock is released, so the worker does not wake only to wait for
  // it: every page call pays this hop.
  if (reuse) wake_.notify_one();
  return true;  // the threads that had ended are joined as `ended` goes
}

void CallPool::work(Worker& self) {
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
    if (closed_) break;
    ++idle_;
    bool woke = wake_.wait_for(lock, idleLimit_, [&] { return !queue_.empty() || closed_; });
    --idle_;
    if (!woke) break;
  }
  self.finished = true;
}

bool CallPool::waitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] { return busy_ == 0; });
}

void CallPool::close() {
  std::list<Worker> all;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    all.swap(workers_);
  }
  wake_.notify_all();
  for (auto& w : all) w.thread.join();
}

int CallPool::idleThreads() {
  std::lock_guard lock(mu_);
  return idle_;
}

}  // namespace velk::shell
