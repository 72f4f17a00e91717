#pragma once
// JSON helpers for records with exact wire forms: fields that are optional (absent
// vs. present), fields omitted when empty, and decoding that reports the first
// wrong-typed field instead of throwing past the caller.

#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace velk::json {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

/// A field whose JSON type does not fit the record.
class DecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

/// Text of a library exception without its "[json.exception...] " tag.
std::string stripPrefix(std::string_view what);

template <class T>
bool isEmpty(const T& v) {
  if constexpr (std::same_as<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == T{};
  } else if constexpr (requires { v.isZero(); }) {
    return v.isZero();
  } else if constexpr (requires { v.has_value(); }) {
    return !v.has_value();
  } else if constexpr (requires { v.is_null(); }) {
    return v.is_null() || (v.is_object() && v.empty()) || (v.is_array() && v.empty());
  } else {
    return v.empty();
  }
}

/// Writes `key` only when `value` is not empty (text, zero, false, empty list or map).
template <class J, class T>
void putNonEmpty(J& j, const char* key, const T& value) {
  if (!isEmpty(value)) j[key] = value;
}

/// Writes `key` only when the optional holds a value.
template <class J, class T>
void putOptional(J& j, const char* key, const std::optional<T>& value) {
  if (value) j[key] = *value;
}

/// A whole number read from the wire: only a JSON integer within T's range. The
/// library's own conversion would truncate 1.5, wrap 2^64-1 to -1 and leave 1e300
/// undefined.
template <std::integral T, class J>
T integer(const J& v, const char* key) {
  auto refuse = [&](const char* why) {
    return DecodeError(std::string("json: cannot unmarshal ") + v.type_name() + " " + v.dump() + " into field " + key +
                       ": " + why);
  };
  if (!v.is_number()) {
    throw DecodeError(std::string("json: cannot unmarshal ") + v.type_name() + " into field " + key);
  }
  if (!v.is_number_integer()) throw refuse("not an integer");
  if (v.is_number_unsigned()) {
    auto u = v.template get<std::uint64_t>();
    if (!std::in_range<T>(u)) throw refuse("out of range");
    return static_cast<T>(u);
  }
  auto i = v.template get<std::int64_t>();
  if (!std::in_range<T>(i)) throw refuse("out of range");
  return static_cast<T>(i);
}

/// Reads `key` into `out` when present and not null; a wrong JSON type throws
/// DecodeError naming the field.
template <class J, class T>
void get(const J& j, const char* key, T& out) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return;
  if constexpr (std::integral<T> && !std::same_as<T, bool>) {
    out = integer<T>(*it, key);
    return;
  } else if constexpr (requires { typename T::value_type; out.emplace(); }) {
    using V = typename T::value_type;
    if constexpr (std::integral<V> && !std::same_as<V, bool>) {
      out.emplace(integer<V>(*it, key));
      return;
    }
  }
  try {
    if constexpr (requires { out.has_value(); out.emplace(); }) {
      out.emplace(it->template get<typename T::value_type>());
    } else {
      out = it->template get<T>();
    }
  } catch (const nlohmann::json::exception& e) {
    throw DecodeError(std::string("json: cannot unmarshal ") + it->type_name() + " into field " + key + ": " +
                      stripPrefix(e.what()));
  }
}

/// Requires an object (the form every record has on the wire).
template <class J>
void expectObject(const J& j, std::string_view record) {
  if (!j.is_object()) {
    throw DecodeError(std::string("json: cannot unmarshal ") + j.type_name() + " into " + std::string(record));
  }
}

/// Starts a record: an object, or (for null, which a decoder reads as "nothing here")
/// false so the caller leaves the record empty. Anything else is a decode error.
template <class J>
bool beginRecord(const J& j, const char* record) {
  if (j.is_null()) return false;
  expectObject(j, record);
  return true;
}

/// Writes a list that is not omitted when empty: an empty list is written as null,
/// the form of a list that was never set.
template <class J, class T>
void putList(J& j, const char* key, const std::vector<T>& v) {
  if (v.empty()) {
    j[key] = nullptr;
  } else {
    j[key] = v;
  }
}

/// Reads an "any" value: the JSON value as it stands (null when missing).
template <class J>
void getAny(const J& j, const char* key, nlohmann::ordered_json& out) {
  auto it = j.find(key);
  if (it == j.end()) return;
  out = nlohmann::ordered_json(*it);
}

/// Parses `text` as one JSON value (J is Json or Ordered). A failure gives the same
/// text as nlohmann::json's own parser; see json.cpp for why that parser is not the
/// first one tried.
template <class J = Json>
Result<J> parse(std::string_view text);

/// The same value down to what == overlooks: number kinds (signed, unsigned, float),
/// the bits of floats (-0.0 is not 0.0) and the order of keys.
bool identical(const Ordered& a, const Ordered& b);

/// Decodes a parsed value into T via its from_json.
template <class T, class J>
Result<T> decodeValue(const J& j) {
  try {
    return j.template get<T>();
  } catch (const DecodeError& e) {
    return fail(e.what());
  } catch (const nlohmann::json::exception& e) {
    return fail(stripPrefix(e.what()));
  }
}

/// Parses and decodes `text` into T via its from_json. With J = Ordered, generic
/// members keep the sender's key order.
template <class T, class J = Json>
Result<T> decode(std::string_view text) {
  auto j = parse<J>(text);
  if (!j) return fail(j.error());
  return decodeValue<T>(*j);
}

}  // namespace velk::json
