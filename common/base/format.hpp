#pragma once
// Message formatting with the verbs the program's texts are written in:
// %s and %v (text), %d (decimal number), %w (a wrapped error's text), %q (quoted), %%.
// std::format is not available with this toolchain's standard library.

#include <concepts>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velk {

namespace detail {
inline std::string fmtArg(std::string_view s) { return std::string(s); }
inline std::string fmtArg(const std::string& s) { return s; }
inline std::string fmtArg(const char* s) { return s ? s : ""; }
inline std::string fmtArg(const Error& e) { return e.text(); }
inline std::string fmtArg(bool b) { return b ? "true" : "false"; }
template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char>)
std::string fmtArg(T v) {
  return std::to_string(v);
}
std::string fmtArg(double v);
std::string formatList(std::string_view format, std::initializer_list<std::string> args);
}  // namespace detail

/// Go-style quoting: double quotes, with backslash escapes for quotes, backslashes and
/// control characters.
std::string quote(std::string_view s);

template <class... Args>
std::string strfmt(std::string_view format, const Args&... args) {
  return detail::formatList(format, {detail::fmtArg(args)...});
}

/// An error whose text is formatted and whose cause is `cause`, kept reachable. When
/// the text is only "step: %w", `wrap` says the same.
template <class... Args>
Error wrapf(const Error& cause, std::string_view format, const Args&... args) {
  return Error::WithCause(strfmt(format, args...), cause);
}

}  // namespace velk
