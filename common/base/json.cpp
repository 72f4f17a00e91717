#include "base/json.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

namespace velk::json {

std::string stripPrefix(std::string_view what) {
  if (!what.empty() && what.front() == '[') {
    auto end = what.find("] ");
    if (end != std::string_view::npos) what.remove_prefix(end + 2);
  }
  return std::string(what);
}

namespace {

// Builds a nlohmann value from RapidJSON's reader events. nlohmann's own lexer
// appends every byte of a string one at a time, which made parsing most of a REST
// call's cost; RapidJSON scans the text several times faster. The tree is the same
// one nlohmann would build: numbers keep their kind (a minus sign makes a signed
// integer, none an unsigned one), and a repeated key keeps its first place and its
// last value.
template <class J>
class TreeBuilder {
 public:
  using Size = rapidjson::SizeType;

  J root;

  bool Null() { return put(nullptr); }
  bool Bool(bool b) { return put(b); }
  // Numbers come as text (RawNumber); the reader's handler needs these all the same.
  bool Int(int) { return false; }
  bool Uint(unsigned) { return false; }
  bool Int64(std::int64_t) { return false; }
  bool Uint64(std::uint64_t) { return false; }
  bool Double(double) { return false; }
  // RapidJSON has checked the number's form; its value is read here, as nlohmann reads
  // it: without a fraction or exponent a whole number (signed when it has a minus),
  // otherwise, or when it does not fit 64 bits, a correctly rounded double. Anything
  // out of a double's range is left to nlohmann.
  bool RawNumber(const char* s, Size n, bool) {
    const char* end = s + n;
    if (std::find_if(s, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) {
      if (*s == '-') {
        std::int64_t v = 0;
        if (auto r = std::from_chars(s, end, v); r.ec == std::errc{} && r.ptr == end) {
          return put(static_cast<typename J::number_integer_t>(v));
        }
      } else {
        std::uint64_t v = 0;
        if (auto r = std::from_chars(s, end, v); r.ec == std::errc{} && r.ptr == end) {
          return put(static_cast<typename J::number_unsigned_t>(v));
        }
      }
    }
    double d = 0;
    auto r = std::from_chars(s, end, d);
    if (r.ec != std::errc{} || r.ptr != end) return false;
    return put(static_cast<typename J::number_float_t>(d));
  }
  bool String(const char* s, Size n, bool) {
    // RapidJSON writes a lone low-surrogate escape (\udc00) out as UTF-8, which
    // nlohmann refuses; the caller's second parse then gives nlohmann's error. Raw
    // text cannot hold a surrogate: the encoding check refuses it.
    for (const char* p = s; (p = static_cast<const char*>(std::memchr(p, '\xED', s + n - p))) != nullptr; ++p) {
      if (p + 1 < s + n && static_cast<unsigned char>(p[1]) >= 0xA0) return false;
    }
    return put(std::string(s, n));
  }
  bool StartObject() {
    J& v = slot();
    v = J::object();
    if constexpr (requires { v.template get_ref<typename J::object_t&>().reserve(1); }) {
      // An ordered object is a vector whose pairs are copied, not moved, when it
      // grows; room for a typical record's fields up front avoids most of that.
      v.template get_ref<typename J::object_t&>().reserve(8);
    }
    open_.push_back(&v);
    return true;
  }
  bool Key(const char* s, Size n, bool) {
    key_.assign(s, n);
    return true;
  }
  bool EndObject(Size) { return close(); }
  bool StartArray() {
    J& v = slot();
    v = J::array();
    open_.push_back(&v);
    return true;
  }
  bool EndArray(Size) { return close(); }

 private:
  // The value the next event fills: the root, the next element of the innermost open
  // array, or the member named by the last key. An open container is always the
  // last element of its parent, so the pointers in open_ stay valid while it fills.
  J& slot() {
    if (open_.empty()) return root;
    J& top = *open_.back();
    if (top.is_array()) return top.template get_ref<typename J::array_t&>().emplace_back();
    return top[key_];
  }
  template <class V>
  bool put(V&& v) {
    slot() = std::forward<V>(v);
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<J*> open_;  // containers being filled, innermost last
  std::string key_;
};

// Iterative, so depth costs heap rather than stack; encoding checked, as nlohmann
// checks it; numbers handed over as text, because RapidJSON's own conversion rounds
// some decimals differently from strtod (and its exact mode misbehaves on zero).
constexpr unsigned kReaderFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag | rapidjson::kParseNumbersAsStringsFlag;

template <class J>
bool parseFast(std::string_view text, J& out) {
  // RapidJSON reads a NUL byte as the end of the text, where nlohmann reads it as
  // a character; such text is left to nlohmann, and so is no text at all (whose
  // data may be null).
  if (text.empty() || std::memchr(text.data(), '\0', text.size()) != nullptr) return false;
  rapidjson::MemoryStream in(text.data(), text.size());
  TreeBuilder<J> builder;
  rapidjson::Reader reader;
  if (reader.Parse<kReaderFlags>(in, builder).IsError()) return false;
  out = std::move(builder.root);
  return true;
}

}  // namespace

template <class J>
Result<J> parse(std::string_view text) {
  J out;
  if (parseFast(text, out)) return out;
  // Whatever RapidJSON refused (malformed text, but also a byte-order mark or a
  // number too large for a double) is for nlohmann to accept or to explain.
  try {
    return J::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return fail(stripPrefix(e.what()));
  }
}

bool identical(const Ordered& a, const Ordered& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (i.key() != j.key() || !identical(i.value(), j.value())) return false;
    }
    return true;
  }
  if (a.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!identical(a[i], b[i])) return false;
    }
    return true;
  }
  if (a.is_number_float()) {
    double x = a.get<double>(), y = b.get<double>();
    return std::memcmp(&x, &y, sizeof x) == 0;
  }
  return a == b;
}

template Result<Json> parse<Json>(std::string_view);
template Result<Ordered> parse<Ordered>(std::string_view);

}  // namespace velk::json
