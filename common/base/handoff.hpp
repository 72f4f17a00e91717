#pragma once
// One result handed from the thread that produces it to a thread that waits for it
// within a context. The waiter may give up first (its context ended); the producer
// then gets its result back, to undo what it made too late.

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include "base/context.hpp"

namespace velk {

template <class T>
class Handoff {
 public:
  /// Delivers `value` to the waiter; hands it back when the waiter has already given up.
  std::optional<T> give(T value) {
    {
      std::lock_guard lock(mu_);
      if (abandoned_) return value;
      value_ = std::move(value);
    }
    ready_.notify_all();
    return std::nullopt;
  }

  /// Waits for the value until `ctx` ends; empty when the context ended first, after
  /// which a value given is handed back to its producer.
  std::optional<T> take(const Context& ctx) {
    std::unique_lock lock(mu_);
    if (!ctx.waitUntil(lock, ready_, [&] { return value_.has_value(); })) {
      abandoned_ = true;
      return std::nullopt;
    }
    return std::move(value_);
  }

 private:
  std::mutex mu_;  // guards value_, abandoned_
  std::condition_variable ready_;
  std::optional<T> value_;
  bool abandoned_ = false;
};

}  // namespace velk
