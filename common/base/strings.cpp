#include "base/strings.hpp"

#include <cstdint>
#include <utility>

namespace velk {

namespace {

bool isSpaceRune(std::uint32_t r) {
  switch (r) {
    case ' ': case '\t': case '\n': case '\v': case '\f': case '\r':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// The rune starting at s[0] and its length, or length 0 when the bytes are not a
// well-formed sequence of up to three bytes (every space is at most three).
std::pair<std::uint32_t, std::size_t> runeAt(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  if (s.empty()) return {0, 0};
  if (b(0) < 0x80) return {b(0), 1};
  if ((b(0) & 0xE0) == 0xC0 && s.size() >= 2 && (b(1) & 0xC0) == 0x80) {
    return {((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu), 2};
  }
  if ((b(0) & 0xF0) == 0xE0 && s.size() >= 3 && (b(1) & 0xC0) == 0x80 && (b(2) & 0xC0) == 0x80) {
    return {((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu), 3};
  }
  return {0, 0};
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  for (;;) {
    auto [r, n] = runeAt(s);
    if (n == 0 || !isSpaceRune(r)) break;
    s.remove_prefix(n);
  }
  for (;;) {
    // The last rune starts at the last byte that is not a continuation byte.
    std::size_t start = s.size();
    while (start > 0 && s.size() - start < 3 && (static_cast<unsigned char>(s[start - 1]) & 0xC0) == 0x80) --start;
    if (start == 0) break;
    --start;
    auto [r, n] = runeAt(s.substr(start));
    if (n == 0 || start + n != s.size() || !isSpaceRune(r)) break;
    s.remove_suffix(n);
  }
  return s;
}

}  // namespace velk
