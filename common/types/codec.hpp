#pragma once
// Every wire record is read and written through both nlohmann::json (generic use,
// keys sorted) and nlohmann::ordered_json (writing in the documented key order), and
// read straight from the text through json::fast. The record headers declare the
// overloads with VELK_TYPES_JSON; the .cpp files write one template body per
// direction and instantiate it for each.

#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/json_fast.hpp"

#define VELK_TYPES_JSON(T)                                  \
  void to_json(nlohmann::json& j, const T& v);              \
  void to_json(nlohmann::ordered_json& j, const T& v);      \
  void from_json(const nlohmann::json& j, T& v);            \
  void from_json(const nlohmann::ordered_json& j, T& v);   \
  void from_fast(json::fast::Value j, T& v)

// Defines the four overloads from `template <class J> void encode(J&, const T&)` and
// `template <class J> void decode(const J&, T&)` visible at the point of use.
#define VELK_TYPES_JSON_DEFINE(T)                                                  \
  void to_json(nlohmann::json& j, const T& v) { encode(j, v); }                    \
  void to_json(nlohmann::ordered_json& j, const T& v) { encode(j, v); }            \
  void from_json(const nlohmann::json& j, T& v) { decode(j, v); }                  \
  void from_json(const nlohmann::ordered_json& j, T& v) { decode(j, v); }        \
  void from_fast(json::fast::Value j, T& v) {                                    \
    json::fast::Fields f(j);                                                     \
    decode(f, v);                                                                \
    f.run();                                                                     \
  }

namespace velk::types {

/// Deepest nesting of arrays and objects a decoder accepts. Copying, printing and
/// decoding JSON recurse once per level, so untrusted input deeper than this is
/// refused before it can exhaust a thread's stack.
inline constexpr int MaxNesting = 1000;

/// Fails with "exceeded max depth" when `text` nests arrays and objects deeper than
/// `maxDepth`; anything else (including malformed JSON) is left to the parser.
Status CheckNesting(std::string_view text, int maxDepth = MaxNesting);

/// Decode without the fast path: the reference it is held to.
template <class T>
Result<T> DecodeGeneric(std::string_view text) {
  if (auto st = CheckNesting(text); !st) return fail(st.error());
  return json::decode<T, json::Ordered>(text);
}

/// Decodes untrusted JSON text into a record, all failures as error values: straight
/// from the text when the fast path can decide, otherwise the nesting check, then
/// the parse and the record's from_json (which also explain every refusal).
template <class T>
Result<T> Decode(std::string_view text) {
  if constexpr (requires(T& v) { from_fast(json::fast::Value{}, v); }) {
    T out;
    if (json::fast::decode(text, MaxNesting, out)) return out;
  }
  return DecodeGeneric<T>(text);
}

}  // namespace velk::types
