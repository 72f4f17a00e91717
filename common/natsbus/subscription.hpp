#pragma once
// A handle on at most one core subscription and at most one JetStream consumption.

#include <memory>

#include "base/error.hpp"

namespace velk::natsbus {

class Subscription {
 public:
  /// An absent handle.
  Subscription() = default;
  explicit operator bool() const { return s_ != nullptr; }

  /// Stops the JetStream consumption, then unsubscribes the core subscription;
  /// "unsubscribe core: %w" when that fails. Later calls do nothing. Durable
  /// consumers stay defined on the server.
  Status Close();

  /// With one side absent, the other side itself; else a new handle holding the
  /// first's parts, replaced by the second's where it has them.
  Subscription Merge(const Subscription& other) const;

  /// True when both name the same handle (copies share one).
  bool sameAs(const Subscription& other) const { return s_ == other.s_; }

  struct Core;
  struct Consumer;
  struct State;
  static Subscription FromState(std::shared_ptr<State> s) { return Subscription(std::move(s)); }

 private:
  explicit Subscription(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace velk::natsbus
