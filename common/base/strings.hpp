#pragma once
// Text helpers shared by every module.

#include <string_view>

namespace velk {

/// `s` without white space at either end: the ASCII spaces and the Unicode ones
/// (no-break space, the U+2000 range, ideographic space and the other White_Space
/// characters). Text that is not valid UTF-8 is left as it stands.
std::string_view trimSpace(std::string_view s);

}  // namespace velk
