#pragma once
// Escaping of ids into URL path segments and of values into query components.

#include <string>
#include <string_view>

namespace velk::brainclient {

/// One path segment: letters, digits and - _ . ~ $ & + : = @ unchanged, every other
/// byte as %XX (upper-case hex). "/" and "?" therefore cannot leave the segment.
std::string PathEscape(std::string_view s);

/// One query component: letters, digits and - _ . ~ unchanged, a space as "+", every
/// other byte as %XX.
std::string QueryEscape(std::string_view s);

}  // namespace velk::brainclient
