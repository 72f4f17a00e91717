#pragma once
// The one way a test bounds its calls: a context with a deadline, so a peer that
// stops answering fails the test at once instead of holding it until ctest's limit.

#include <chrono>

#include "base/context.hpp"

namespace velk::testing {

/// A context that ends `limit` from now. Nobody needs its cancel function: the
/// context ends by its deadline, and its state lives as long as some copy of it.
inline Context testContext(Context::Clock::duration limit = std::chrono::seconds(5)) {
  return Context::WithTimeout(Context::Background(), limit).first;
}

}  // namespace velk::testing
