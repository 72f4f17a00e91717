#pragma once
// Inputs whose publication ended without an acknowledgement: the stream may hold them
// or not. Each is kept, envelope and all, so that sending it again repeats the same
// input id and the stream keeps one copy.

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <string>

#include "types/conversation_events.hpp"

namespace velk::app {

class UnconfirmedInputs {
 public:
  struct Input {
    std::string convID;
    types::InputEnvelope envelope;
  };

  /// Inputs kept at most; the oldest goes first. A user does not leave more unsent.
  static constexpr std::size_t kLimit = 64;

  void keep(Input in) {
    std::lock_guard lock(mu_);
    drop(in.envelope.InputID);
    inputs_.push_back(std::move(in));
    if (inputs_.size() > kLimit) inputs_.pop_front();
  }
  std::optional<Input> find(const std::string& inputID) const {
    std::lock_guard lock(mu_);
    for (const auto& in : inputs_) {
      if (in.envelope.InputID == inputID) return in;
    }
    return std::nullopt;
  }
  void confirmed(const std::string& inputID) {
    std::lock_guard lock(mu_);
    drop(inputID);
  }

 private:
  void drop(const std::string& inputID) {
    inputs_.remove_if([&](const Input& in) { return in.envelope.InputID == inputID; });
  }

  mutable std::mutex mu_;  // guards inputs_
  std::list<Input> inputs_;  // oldest first
};

}  // namespace velk::app
