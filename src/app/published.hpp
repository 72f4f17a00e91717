#pragma once
// A value that one thread sets and others read: readers see either the empty or the
// final value, never a torn one.

#include <mutex>
#include <utility>

namespace velk::app {

template <class T>
class Published {
 public:
  T get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(T v) {
    std::lock_guard lock(mu_);
    value_ = std::move(v);
  }
  /// Replaces the value and returns the old one.
  T exchange(T v) {
    std::lock_guard lock(mu_);
    return std::exchange(value_, std::move(v));
  }

 private:
  mutable std::mutex mu_;  // guards value_
  T value_{};
};

}  // namespace velk::app
