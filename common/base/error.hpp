#pragma once
// Errors as values: a user-visible text, an optional wrapped cause that stays
// reachable, an optional sentinel identity and an optional typed payload.

#include <any>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace velk {

class Error {
 public:
  Error() = default;
  explicit Error(std::string text) : text_(std::move(text)) {}

  /// A fresh sentinel: an error value that callers compare by identity with `is`.
  static Error Sentinel(std::string text);

  /// An error whose text is `text` and whose cause is `cause` (kept reachable).
  static Error WithCause(std::string text, Error cause);

  /// An error carrying a typed payload that callers can reach with `as<T>`.
  template <class T>
  static Error WithPayload(std::string text, T payload) {
    Error e(std::move(text));
    e.payload_ = std::move(payload);
    return e;
  }

  const std::string& text() const { return text_; }
  const Error* cause() const { return cause_.get(); }
  std::uint64_t sentinelID() const { return sentinel_; }
  const std::any& payload() const { return payload_; }

 private:
  std::string text_;
  std::shared_ptr<const Error> cause_;
  std::uint64_t sentinel_ = 0;
  std::any payload_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string text) { return std::unexpected<Error>(Error(std::move(text))); }

/// "step: cause", with the cause kept reachable.
Error wrap(std::string_view step, const Error& cause);

/// True when `err` or any error it wraps is the sentinel `target`.
bool is(const Error& err, const Error& target);

/// The first payload of type T found along the chain of `err`, or null.
template <class T>
const T* as(const Error& err) {
  for (const Error* e = &err; e != nullptr; e = e->cause()) {
    if (const T* p = std::any_cast<T>(&e->payload())) return p;
  }
  return nullptr;
}

}  // namespace velk
