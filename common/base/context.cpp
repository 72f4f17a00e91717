#include "base/context.hpp"

#include <cstdlib>
#include <map>
#include <stop_token>
#include <thread>
#include <vector>

namespace velk {

const Error ErrCanceled = Error::Sentinel("context canceled");
const Error ErrDeadlineExceeded = Error::Sentinel("context deadline exceeded");

struct Context::State {
  std::mutex mu;  // guards err, callbacks, nextID, running, runner
  std::condition_variable cv;
  std::optional<Error> err;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t nextID = 1;
  // The callback now running (0: none) and its thread, so that unregistering waits
  // for it: after reset() returns, the callback no longer touches its captures.
  std::uint64_t running = 0;
  std::thread::id runner;
  std::optional<Clock::time_point> deadline;  // fixed at creation
  bool cancellable = true;                     // false only for the background context
  Registration parentLink;                     // our callback on the parent, dropped with us
  Registration alsoLink;                       // the same on a second context we follow

  void end(const Error& why) {
    std::map<std::uint64_t, std::function<void()>> fns;
    {
      std::lock_guard lock(mu);
      if (err) return;
      err = why;
      fns.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [id, fn] : fns) {
      {
        std::lock_guard lock(mu);
        running = id;
        runner = std::this_thread::get_id();
      }
      fn();
      {
        std::lock_guard lock(mu);
        running = 0;
      }
      cv.notify_all();
    }
  }

  // The deadline is checked lazily by every observer, so a context whose deadline
  // passed reads as ended even before the timer thread has fired.
  void checkDeadline() {
    if (deadline && Clock::now() >= *deadline) end(ErrDeadlineExceeded);
  }
};

namespace {

// One thread ends contexts whose deadlines pass, so that callbacks registered with
// onDone (aborting a transfer, waking a bus wait) run without anyone polling. The
// timer itself is never destroyed, because contexts may still be made while statics
// go away; its thread is stopped and joined when the process exits. After that,
// deadlines are still seen by everyone who looks, only their callbacks no longer run.
class DeadlineTimer {
 public:
  static DeadlineTimer& get() {
    static DeadlineTimer* t = [] {
      auto* timer = new DeadlineTimer();
      std::atexit([] { get().stop(); });
      return timer;
    }();
    return *t;
  }
  void add(Context::Clock::time_point when, std::weak_ptr<Context::State> s) {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      queue_.emplace(when, std::move(s));
    }
    cv_.notify_one();
  }

 private:
  DeadlineTimer() : thread_([this](std::stop_token stop) { run(stop); }) {}
  void stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
      queue_.clear();
    }
    thread_.request_stop();
    cv_.notify_all();
    thread_.join();
  }
  void run(const std::stop_token& stop) {
    std::unique_lock lock(mu_);
    while (!stop.stop_requested()) {
      if (queue_.empty()) {
        cv_.wait(lock, stop, [&] { return !queue_.empty(); });
        continue;
      }
      auto it = queue_.begin();
      if (auto when = it->first; Context::Clock::now() < when) {
        // Woken early only by a deadline that comes sooner.
        cv_.wait_until(lock, stop, when, [&] { return queue_.empty() || queue_.begin()->first < when; });
        continue;
      }
      auto s = it->second.lock();
      queue_.erase(it);
      lock.unlock();
      if (s) s->end(ErrDeadlineExceeded);
      s.reset();  // the last owner may be here: the state goes without our lock held
      lock.lock();
    }
  }
  std::mutex mu_;  // guards queue_, stopped_
  std::condition_variable_any cv_;
  std::multimap<Context::Clock::time_point, std::weak_ptr<Context::State>> queue_;
  bool stopped_ = false;
  std::jthread thread_;  // last: starts once the fields above exist
};

}  // namespace

Context Context::Background() {
  static const std::shared_ptr<State> bg = [] {
    auto s = std::make_shared<State>();
    s->cancellable = false;
    return s;
  }();
  return Context(bg);
}

// Ends `child` with `parent`'s error when `parent` ends; the registration goes with the child.
Context::Registration Context::follow(const std::shared_ptr<State>& child, const Context& parent) {
  if (!parent.s_->cancellable) return {};
  return parent.onDone([weak = std::weak_ptr<State>(child), p = std::weak_ptr<State>(parent.s_)] {
    auto ch = weak.lock();
    auto par = p.lock();
    if (ch && par) {
      std::optional<Error> why;
      {
        std::lock_guard lock(par->mu);
        why = par->err;
      }
      ch->end(why ? *why : ErrCanceled);
    }
  });
}

std::pair<Context, CancelFunc> Context::derive(const Context& parent, std::optional<Clock::time_point> deadline,
                                               const Context* also) {
  auto s = std::make_shared<State>();
  for (const Context* p : {&parent, also}) {
    if (p != nullptr && p->s_->deadline && (!deadline || *p->s_->deadline < *deadline)) deadline = p->s_->deadline;
  }
  s->deadline = deadline;
  s->parentLink = follow(s, parent);
  if (also != nullptr) s->alsoLink = follow(s, *also);
  if (deadline) {
    s->checkDeadline();
    DeadlineTimer::get().add(*deadline, s);
  }
  std::weak_ptr<State> weak = s;
  CancelFunc cancel = [weak] {
    if (auto st = weak.lock()) {
      st->end(ErrCanceled);
      st->parentLink.reset();
      st->alsoLink.reset();
    }
  };
  return {Context(std::move(s)), std::move(cancel)};
}

std::pair<Context, CancelFunc> Context::WithCancel(const Context& parent) { return derive(parent, std::nullopt); }

std::pair<Context, CancelFunc> Context::WithCancelEither(const Context& parent, const Context& other) {
  return derive(parent, std::nullopt, &other);
}

std::pair<Context, CancelFunc> Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  return derive(parent, Clock::now() + timeout);
}

std::pair<Context, CancelFunc> Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  return derive(parent, deadline);
}

bool Context::done() const { return err().has_value(); }

std::optional<Error> Context::err() const {
  s_->checkDeadline();
  std::lock_guard lock(s_->mu);
  return s_->err;
}

std::optional<Context::Clock::time_point> Context::deadline() const { return s_->deadline; }

bool Context::sleepFor(Clock::duration d) const {
  s_->checkDeadline();
  auto until = Clock::now() + d;
  if (s_->deadline && *s_->deadline < until) {
    std::unique_lock lock(s_->mu);
    s_->cv.wait_until(lock, *s_->deadline, [&] { return s_->err.has_value(); });
    if (!s_->err) {
      lock.unlock();
      s_->checkDeadline();
    }
    return true;
  }
  std::unique_lock lock(s_->mu);
  return s_->cv.wait_until(lock, until, [&] { return s_->err.has_value(); });
}

void Context::wait() const {
  while (!sleepFor(std::chrono::hours(24))) {
  }
}

Context::Registration Context::onDone(std::function<void()> fn) const {
  s_->checkDeadline();
  std::unique_lock lock(s_->mu);
  if (s_->err) {
    lock.unlock();
    fn();
    return {};
  }
  if (!s_->cancellable) return {};
  auto id = s_->nextID++;
  s_->callbacks.emplace(id, std::move(fn));
  return Registration(s_, id);
}

void Context::Registration::reset() {
  if (id_ == 0) return;
  if (auto s = s_.lock()) {
    std::unique_lock lock(s->mu);
    s->callbacks.erase(id_);
    if (s->runner != std::this_thread::get_id()) s->cv.wait(lock, [&] { return s->running != id_; });
  }
  id_ = 0;
  s_.reset();
}

}  // namespace velk
