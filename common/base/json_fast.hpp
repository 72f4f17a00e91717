#pragma once
// Records read straight from JSON text. simdjson checks the whole text once and lays
// it out as a tape; each record then takes its fields from the tape in one walk over
// its members, and only values typed "any" become nlohmann values. The fast path
// decides only what it is sure the generic path (json::parse + from_json) would
// decide the same way; anything else (malformed text, a wrong-typed field, a number
// whose kind the tape does not keep) is refused, and the caller hands the text to
// the generic path, which accepts it or gives its exact error.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/time.hpp"

namespace velk::json::fast {

/// One value of the document being decoded: the parser's own handle (a document and
/// a tape position), kept opaque so record headers need not include simdjson.
struct Value {
  const void* doc = nullptr;
  std::size_t index = 0;
};

/// The fast path will not decide this text; the generic path does.
struct Refused {};

enum class Kind : char { Null, Bool, Int, Uint, Double, String, Array, Object };
Kind kindOf(Value v);

// Leaf values, by the generic decoders' rules (a wrong type is Refused).
void read(Value v, std::string& out);
void read(Value v, bool& out);
void read(Value v, Time& out);
void read(Value v, std::map<std::string, std::string>& out);
void read(Value v, nlohmann::ordered_json& out);
/// A JSON integer as the tape holds it (Refused for anything else).
struct Integer {
  bool isUnsigned;  // beyond int64's range
  std::int64_t i;
  std::uint64_t u;
};
Integer integerOf(Value v);

/// A whole number: only a JSON integer within T's range.
template <std::integral T>
  requires(!std::same_as<T, bool>)
void read(Value v, T& out) {
  auto n = integerOf(v);
  if (n.isUnsigned ? !std::in_range<T>(n.u) : !std::in_range<T>(n.i)) throw Refused{};
  out = n.isUnsigned ? static_cast<T>(n.u) : static_cast<T>(n.i);
}

/// Calls fn(element, ctx) for each element of an array, in order; Refused when `v`
/// is not an array. Returns the number of elements.
std::size_t arraySize(Value v);
void eachElement(Value v, void (*fn)(Value, void*), void* ctx);

template <class T>
void read(Value v, std::vector<T>& out) {
  out.clear();
  out.reserve(arraySize(v));
  eachElement(
      v, [](Value e, void* ctx) { read(e, static_cast<std::vector<T>*>(ctx)->emplace_back()); }, &out);
}

template <class T>
void read(Value v, std::optional<T>& out) {
  if (kindOf(v) == Kind::Null) {
    out.reset();
    return;
  }
  read(v, out.emplace());
}

/// A record: its decoder (`decode(const J&, T&)`, the same one the generic path runs)
/// binds each field to its key, then run() walks the object's members once and reads
/// each bound field as its key comes. A key that comes twice is Refused: the generic
/// tree keeps only its last value, which a field already read cannot take back.
class Fields {
 public:
  explicit Fields(Value v) : v_(v) {}
  Fields(const Fields&) = delete;
  Fields& operator=(const Fields&) = delete;

  /// False for null (the record stays empty); Refused for anything but an object.
  bool begin() const;

  /// A field read only when present and not null.
  template <class T>
  [[gnu::always_inline]] void bind(const char* key, T& out) const {
    add(key, &out, [](Value v, void* o) { read(v, *static_cast<T*>(o)); }, true);
  }
  /// An "any" field: the value as it stands, null included.
  void bindAny(const char* key, nlohmann::ordered_json& out) const {
    add(key, &out, [](Value v, void* o) { read(v, *static_cast<nlohmann::ordered_json*>(o)); }, false);
  }

  void run() const;

 private:
  using Setter = void (*)(Value, void*);
  // Left uninitialised until bound: a record is decoded once per element of a long
  // list, and clearing every slot cost more than reading its fields.
  struct Binding {
    const char* key;
    std::size_t keySize;
    void* out;
    Setter set;
    bool skipNull;
  };
  static constexpr int kMaxFields = 32;

  // Inlined into each record's decoder, where the key's length is a constant.
  [[gnu::always_inline]] void add(const char* key, void* out, Setter set, bool skipNull) const {
    if (count_ == kMaxFields) throw Refused{};
    fields_[count_++] =
        Binding{.key = key, .keySize = std::char_traits<char>::length(key), .out = out, .set = set, .skipNull = skipNull};
  }

  Value v_;
  mutable Binding fields_[kMaxFields];
  mutable int count_ = 0;
  mutable bool object_ = false;
};

/// Records declare `void from_fast(Value, T&)` (VELK_TYPES_JSON does); it is found
/// by argument-dependent lookup in the record's namespace.
template <class T>
  requires requires(T& out) { from_fast(Value{}, out); }
void read(Value v, T& out) {
  from_fast(v, out);
}

/// Parses `text` (nested no deeper than `maxDepth`) and calls `fill(root)`. False when
/// the text or the record is Refused: `out` is then partly filled and the caller
/// decodes the text on the generic path.
bool decode(std::string_view text, int maxDepth, void (*fill)(Value, void*), void* out);

template <class T>
bool decode(std::string_view text, int maxDepth, T& out) {
  return decode(text, maxDepth, [](Value root, void* o) { read(root, *static_cast<T*>(o)); }, &out);
}

}  // namespace velk::json::fast

namespace velk::json {

// The record decoders' helpers for the fast path (more specialised than the generic
// templates in json.hpp, so overload resolution picks them).
template <class T>
[[gnu::always_inline]] inline void get(const fast::Fields& j, const char* key, T& out) {
  j.bind(key, out);
}
inline void getAny(const fast::Fields& j, const char* key, nlohmann::ordered_json& out) { j.bindAny(key, out); }
inline bool beginRecord(const fast::Fields& j, const char*) { return j.begin(); }

}  // namespace velk::json
