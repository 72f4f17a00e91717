#pragma once
// Lexical path handling with the usual rules: one separator between parts, "." parts
// and doubled or trailing separators removed, ".." resolved lexically.

#include <string>
#include <string_view>

namespace velk::path {

std::string clean(std::string_view p);
std::string join(std::string_view a, std::string_view b);
/// Everything before the last element ("." when there is no separator).
std::string dir(std::string_view p);
/// The last element.
std::string base(std::string_view p);

}  // namespace velk::path
