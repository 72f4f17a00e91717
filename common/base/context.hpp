#pragma once
// Cancellation and deadlines for blocking calls. A Context is a cheap shared handle;
// derived contexts end when their parent ends, when their own cancel function is
// called, or when their deadline passes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/error.hpp"

namespace velk {

/// "context canceled" and "context deadline exceeded".
extern const Error ErrCanceled;
extern const Error ErrDeadlineExceeded;

class Context;
/// Ends the context it came with; safe to call any number of times from any thread.
using CancelFunc = std::function<void()>;

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  /// A context that never ends and has no deadline.
  static Context Background();
  /// Same as Background().
  Context() : Context(Background()) {}
  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  /// WithCancel that also ends when `other` ends, with `other`'s error (a call bounded
  /// both by its caller and by the object serving it).
  static std::pair<Context, CancelFunc> WithCancelEither(const Context& parent, const Context& other);
  static std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration timeout);
  static std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point deadline);

  bool done() const;
  /// ErrCanceled or ErrDeadlineExceeded once the context has ended.
  std::optional<Error> err() const;
  std::optional<Clock::time_point> deadline() const;

  /// Sleeps for `d` unless the context ends first; true when it ended.
  bool sleepFor(Clock::duration d) const;
  /// Blocks until the context ends.
  void wait() const;

  /// Waits on `cv`, whose mutex `lock` holds, until `ready()` is true or the context
  /// ends, whichever comes first; true when `ready()` is. Nothing polls: the context's
  /// end wakes the wait. Whoever ends the context must not hold that mutex then.
  template <class Pred>
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Pred ready) const;

  /// Calls `fn` once when the context ends (at once if it already has). The returned
  /// handle unregisters the callback when destroyed or reset.
  class Registration;
  [[nodiscard]] Registration onDone(std::function<void()> fn) const;

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  static std::pair<Context, CancelFunc> derive(const Context& parent, std::optional<Clock::time_point> deadline,
                                               const Context* also = nullptr);
  static Registration follow(const std::shared_ptr<State>& child, const Context& parent);
  std::shared_ptr<State> s_;
};

class Context::Registration {
 public:
  Registration() = default;
  Registration(std::weak_ptr<State> s, std::uint64_t id) : s_(std::move(s)), id_(id) {}
  Registration(Registration&& o) noexcept : s_(std::move(o.s_)), id_(std::exchange(o.id_, 0)) {}
  Registration& operator=(Registration&& o) noexcept {
    if (this != &o) {
      reset();
      s_ = std::move(o.s_);
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { reset(); }
  void reset();

 private:
  std::weak_ptr<State> s_;
  std::uint64_t id_ = 0;
};

template <class Pred>
bool Context::waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Pred ready) const {
  if (ready()) return true;
  // The wake-up takes the waiter's mutex, so it cannot slip in between a check and the
  // wait. It is registered and dropped with that mutex released: a context that has
  // already ended runs it at once, and dropping it waits for a run in progress. What
  // `ready()` saw may change while the mutex is released, so it is looked at again.
  std::mutex* mu = lock.mutex();
  bool ended = false;  // guarded by *mu
  auto arm = [&] {
    lock.unlock();
    Registration r = onDone([mu, &cv, &ended] {
      std::lock_guard l(*mu);
      ended = true;
      cv.notify_all();
    });
    lock.lock();
    return r;
  };
  Registration wake = arm();
  for (;;) {
    cv.wait(lock, [&] { return ended || ready(); });
    bool wasReady = ready();
    lock.unlock();
    wake.reset();
    lock.lock();
    if (ready() || !wasReady) return ready();
    wake = arm();
  }
}

}  // namespace velk
