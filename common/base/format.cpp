/*
 * Renders the formatting verbs: strfmt turns each argument into text through fmtArg, then
 * formatList walks the format and puts the arguments in, in order, quoting those under %q.
 */
#include "base/format.hpp"

#include <cstdio>

namespace velk {

namespace detail {

std::string fmtArg(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

std::string formatList(std::string_view format, std::initializer_list<std::string> args) {
  std::string out;
  out.reserve(format.size() + 32);
  auto next = args.begin();
  for (std::size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    // A lone % at the very end is copied as it stands.
    if (c != '%' || i + 1 == format.size()) {
      out += c;
      continue;
    }
    char verb = format[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    // More verbs than arguments: strfmt("%s %d", "a") gives "a %!d(MISSING)". Arguments beyond the
    // last verb are dropped.
    if (next == args.end()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    out += verb == 'q' ? quote(*next) : *next;
    ++next;
  }
  return out;
}

}  // namespace detail

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        // Other control bytes and DEL become \xNN, so byte 1 becomes \x01. Bytes at or above 0x80
        // pass through unchanged.
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace velk
