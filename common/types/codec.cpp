/*
 * Counts how deeply JSON text nests arrays and objects in one pass, without parsing it.
 */
#include "types/codec.hpp"

namespace velk::types {

Status CheckNesting(std::string_view text, int maxDepth) {
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        // An escape skips the next character, so \" does not end the string, and brackets inside
        // strings never count.
        ++i;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        // With maxDepth 2, "[[[]]]" fails at the third '['; unmatched closers at depth 0 are
        // ignored.
        if (++depth > maxDepth) return fail("exceeded max depth");
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return {};
}

}  // namespace velk::types
