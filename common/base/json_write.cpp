#include "base/json_write.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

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

// Whether any of the eight bytes in `w` may need escaping: a control byte, a quote, a
// backslash, or (until the text is known to be valid UTF-8) a byte above ASCII. The
// tests are the usual word-at-a-time ones, exact about whether any byte matches.
bool needsLook(std::uint64_t w, bool highIsPlain) {
  constexpr std::uint64_t ones = 0x0101010101010101, high = 0x8080808080808080;
  auto zeroIn = [](std::uint64_t x) { return (x - ones) & ~x & high; };
  std::uint64_t look = ((w - ones * 0x20) & ~w & high) | zeroIn(w ^ (ones * '"')) | zeroIn(w ^ (ones * '\\'));
  if (!highIsPlain) look |= w & high;
  return look != 0;
}

}  // namespace

void writeEscaped(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  bool checked = false;  // the text is known to be valid UTF-8
  bool invalid = false;
  // Written straight into the buffer, a piece at a time, each given room for its worst
  // case (every byte a six-byte escape): answers are dense with line feeds and tabs,
  // and appending each run between escapes cost more than the bytes themselves.
  constexpr std::size_t kPiece = 4096;
  for (std::size_t at = 0; at < text.size() && !invalid; at += kPiece) {
    const std::string_view piece = text.substr(at, kPiece);
    const std::size_t size = out.size();
    out.resize_and_overwrite(size + piece.size() * 6, [&](char* buf, std::size_t) {
      char* o = buf + size;
      const char* p = piece.data();
      const char* end = p + piece.size();
      while (p != end) {
        // Most text needs no escape: it passes a word at a time, and a word that may
        // need one is then looked at byte by byte.
        if (end - p >= 8) {
          std::uint64_t w;
          std::memcpy(&w, p, sizeof w);
          if (!needsLook(w, checked)) {
            std::memcpy(o, &w, sizeof w);
            o += 8, p += 8;
            continue;
          }
        }
        for (const char* stop = p + std::min<std::ptrdiff_t>(8, end - p); p != stop; ++p) {
          auto c = static_cast<unsigned char>(*p);
          char e = kEscape[c];
          if (e == 'x' && !checked) {
            // Valid UTF-8 passes as it is. Invalid text, rare and never in the
            // service's checked replies or the bus's checked envelopes, is left to
            // nlohmann, so that its replacement characters fall exactly where its
            // dump puts them.
            checked = simdjson::validate_utf8(text.data(), text.size());
            if (!checked) {
              invalid = true;
              return static_cast<std::size_t>(o - buf);
            }
          }
          if (e == 0 || e == 'x') {
            *o++ = static_cast<char>(c);
            continue;
          }
          *o++ = '\\';
          *o++ = e;
          if (e == 'u') {
            static constexpr char hex[] = "0123456789abcdef";
            *o++ = '0', *o++ = '0', *o++ = hex[c >> 4], *o++ = hex[c & 0xf];
          }
        }
      }
      return static_cast<std::size_t>(o - buf);
    });
  }
  if (invalid) {
    out.resize(start);
    auto s = Ordered(std::string(text)).dump(-1, ' ', false, Ordered::error_handler_t::replace);
    out.append(s, 1, s.size() - 2);
  }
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
