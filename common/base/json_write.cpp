#include "base/json_write.hpp"

#include <array>

#include <simdjson.h>

namespace velk::json {

namespace {

// What each byte becomes inside a JSON string: itself (0), a short escape, (u) a
// \u00xx escape, or (x) itself once the text is known to be valid UTF-8; the forms
// and the lower-case hex are nlohmann's.
constexpr std::array<char, 256> kEscape = [] {
  std::array<char, 256> t{};
  for (int c = 0x80; c < 0x100; ++c) t[c] = 'x';
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b', t['\t'] = 't', t['\n'] = 'n', t['\f'] = 'f', t['\r'] = 'r';
  t['"'] = '"', t['\\'] = '\\';
  return t;
}();

}  // namespace

void writeEscaped(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  bool checked = false;  // the text is known to be valid UTF-8
  const char* run = text.data();
  const char* end = run + text.size();
  for (const char* p = run; p != end; ++p) {
    char e = kEscape[static_cast<unsigned char>(*p)];
    if (e == 0) continue;
    if (e == 'x') {
      // Valid UTF-8 passes as it is. Invalid text, rare and never in the service's
      // checked replies or the bus's checked envelopes, is left to nlohmann, so that
      // its replacement characters fall exactly where its dump puts them.
      if (checked) continue;
      checked = simdjson::validate_utf8(text.data(), text.size());
      if (checked) continue;
      out.resize(start);
      auto s = Ordered(std::string(text)).dump(-1, ' ', false, Ordered::error_handler_t::replace);
      out.append(s, 1, s.size() - 2);
      return;
    }
    out.append(run, p);
    char buf[6] = {'\\', e};
    if (e == 'u') {
      static constexpr char hex[] = "0123456789abcdef";
      buf[2] = '0', buf[3] = '0', buf[4] = hex[(*p >> 4) & 0xf], buf[5] = hex[*p & 0xf];
      out.append(buf, 6);
    } else {
      out.append(buf, 2);
    }
    run = p + 1;
  }
  out.append(run, end);
}

void writeString(std::string& out, std::string_view text) {
  out += '"';
  writeEscaped(out, text);
  out += '"';
}

void writeDump(std::string& out, const Ordered& v) {
  out += v.dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

void writeDump(std::string& out, const Json& v) {
  out += v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace velk::json
