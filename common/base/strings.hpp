#pragma once
// Text helpers shared by every module: trimming, counting characters, base64 and the
// escaping of text into URLs and forms. Where GLib (which the program links for its
// window anyway) does the job, these wrap it; the results are byte for byte what the
// service, the issuer and the session file have always seen.

#include <cstddef>
#include <string>
#include <string_view>

namespace velk {

/// `s` without white space at either end: the ASCII spaces and the Unicode ones
/// (no-break space, the U+2000 range, ideographic space and the other White_Space
/// characters). Text that is not valid UTF-8 is left as it stands.
std::string_view trimSpace(std::string_view s);

/// Unicode characters of `s`; each byte that is not part of valid UTF-8 counts as one.
std::size_t runeCount(std::string_view s);

/// Standard base64 (RFC 4648, section 4) with padding.
std::string base64Encode(std::string_view data);

/// One URL path segment: letters, digits and - _ . ~ $ & + : = @ unchanged, every
/// other byte as %XX (upper-case hex). "/" and "?" therefore cannot leave the segment.
std::string pathEscape(std::string_view s);

/// One query component or form value (application/x-www-form-urlencoded): letters,
/// digits and - _ . ~ unchanged, a space as "+", every other byte as %XX.
std::string formEscape(std::string_view s);

/// The reverse of formEscape: "+" as a space and %XX as its byte; a malformed escape
/// is kept as it stands.
std::string formUnescape(std::string_view s);

}  // namespace velk
