/*
 * Creates sentinel and wrapped errors, and tests whether a sentinel appears anywhere along an
 * error's chain of causes by following the cause() links that WithCause and wrap keep.
 */
#include "base/error.hpp"

#include <atomic>

namespace velk {

Error Error::Sentinel(std::string text) {
  static std::atomic<std::uint64_t> next{1};
  Error e(std::move(text));
  e.sentinel_ = next.fetch_add(1);
  return e;
}

Error Error::WithCause(std::string text, Error cause) {
  Error e(std::move(text));
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error wrap(std::string_view step, const Error& cause) {
  std::string text(step);
  text += ": ";
  text += cause.text();
  return Error::WithCause(std::move(text), cause);
}

bool is(const Error& err, const Error& target) {
  // IDs are handed out from 1, so a target of 0 is no sentinel and matches nothing.
  if (target.sentinelID() == 0) return false;
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (e->sentinelID() == target.sentinelID()) return true;
  }
  return false;
}

}  // namespace velk
