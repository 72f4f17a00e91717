#pragma once
// Every wire record is read and written through both nlohmann::json (generic use,
// keys sorted) and nlohmann::ordered_json (writing in the documented key order).
// The record headers declare the four overloads with VELK_TYPES_JSON; the .cpp
// files write one template body per direction and instantiate it for both.

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/json.hpp"

#define VELK_TYPES_JSON(T)                                  \
  void to_json(nlohmann::json& j, const T& v);              \
  void to_json(nlohmann::ordered_json& j, const T& v);      \
  void from_json(const nlohmann::json& j, T& v);            \
  void from_json(const nlohmann::ordered_json& j, T& v)

// Defines the four overloads from `template <class J> void encode(J&, const T&)` and
// `template <class J> void decode(const J&, T&)` visible at the point of use.
#define VELK_TYPES_JSON_DEFINE(T)                                                  \
  void to_json(nlohmann::json& j, const T& v) { encode(j, v); }                    \
  void to_json(nlohmann::ordered_json& j, const T& v) { encode(j, v); }            \
  void from_json(const nlohmann::json& j, T& v) { decode(j, v); }                  \
  void from_json(const nlohmann::ordered_json& j, T& v) { decode(j, v); }

namespace velk::types {

/// Deepest nesting of arrays and objects a decoder accepts. Copying, printing and
/// decoding JSON recurse once per level, so untrusted input deeper than this is
/// refused before it can exhaust a thread's stack.
inline constexpr int MaxNesting = 1000;

/// Fails with "exceeded max depth" when `text` nests arrays and objects deeper than
/// `maxDepth`; anything else (including malformed JSON) is left to the parser.
Status CheckNesting(std::string_view text, int maxDepth = MaxNesting);

/// Decodes untrusted JSON text into a record: the nesting check, then the parse and
/// the record's from_json, all failures as error values.
template <class T>
Result<T> Decode(std::string_view text) {
  if (auto st = CheckNesting(text); !st) return fail(st.error());
  return json::decode<T, json::Ordered>(text);
}

}  // namespace velk::types
