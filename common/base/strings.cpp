#include "base/strings.hpp"

#include <algorithm>

#include <glib.h>

namespace velk {

namespace {

// White_Space as Unicode defines it: GLib's test covers the separators and the ASCII
// spaces but leaves out the vertical tab and NEXT LINE.
bool isSpaceRune(gunichar r) { return g_unichar_isspace(r) || r == '\v' || r == 0x85; }

// The rune that starts at `p` and its length in bytes, or length 0 when the bytes up to
// `end` are not one well-formed character.
std::pair<gunichar, std::size_t> runeAt(const char* p, const char* end) {
  if (p >= end) return {0, 0};
  gunichar r = g_utf8_get_char_validated(p, end - p);
  if (r == static_cast<gunichar>(-1) || r == static_cast<gunichar>(-2)) return {0, 0};
  return {r, static_cast<std::size_t>(g_utf8_next_char(p) - p)};
}

// GLib's escaper stops at a NUL byte although it is given a length. An id cut short
// there would name another resource, so each NUL is escaped here and the pieces
// between go through GLib.
std::string uriEscape(std::string_view s, const char* allowed) {
  std::string out;
  out.reserve(s.size());
  for (;;) {
    auto nul = s.find('\0');
    auto piece = s.substr(0, nul);
    if (!piece.empty()) {
      char* escaped = g_uri_escape_bytes(reinterpret_cast<const guint8*>(piece.data()), piece.size(), allowed);
      out += escaped;
      g_free(escaped);
    }
    if (nul == std::string_view::npos) return out;
    out += "%00";
    s.remove_prefix(nul + 1);
  }
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view trimSpace(std::string_view s) {
  for (;;) {
    auto [r, n] = runeAt(s.data(), s.data() + s.size());
    if (n == 0 || !isSpaceRune(r)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    const char* end = s.data() + s.size();
    const char* last = g_utf8_find_prev_char(s.data(), end);
    if (last == nullptr) break;
    auto [r, n] = runeAt(last, end);
    if (n == 0 || last + n != end || !isSpaceRune(r)) break;
    s.remove_suffix(n);
  }
  return s;
}

std::size_t runeCount(std::string_view s) {
  std::size_t n = 0;
  while (!s.empty()) {
    const gchar* bad = nullptr;
    if (g_utf8_validate_len(s.data(), s.size(), &bad)) return n + g_utf8_strlen(s.data(), s.size());
    const auto good = static_cast<std::size_t>(bad - s.data());
    n += g_utf8_strlen(s.data(), good) + 1;  // the valid run, then the byte that stopped it
    s.remove_prefix(good + 1);
  }
  return n;
}

std::string base64Encode(std::string_view data) {
  std::string out;
  if (data.empty()) return out;
  // The room GLib asks for, plus what closing the last group writes.
  out.resize((data.size() / 3 + 1) * 4 + 8);
  gint state = 0, save = 0;
  gsize n = g_base64_encode_step(reinterpret_cast<const guchar*>(data.data()), data.size(), FALSE, out.data(),
                                 &state, &save);
  n += g_base64_encode_close(FALSE, out.data() + n, &state, &save);
  out.resize(n);
  return out;
}

std::string pathEscape(std::string_view s) { return uriEscape(s, "$&+:=@"); }

std::string formEscape(std::string_view s) {
  std::string out = uriEscape(s, " ");
  std::replace(out.begin(), out.end(), ' ', '+');
  return out;
}

// Our own loop: GLib's unescapers refuse the whole text for one malformed escape,
// where a form keeps it as it stands.
std::string formUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace velk
