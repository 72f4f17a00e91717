#include "base/json_fast.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <type_traits>

#include <simdjson.h>

namespace velk::json::fast {

namespace {

namespace dom = simdjson::dom;
using Ordered = nlohmann::ordered_json;

static_assert(sizeof(dom::element) == sizeof(Value) && std::is_trivially_copyable_v<dom::element>,
              "Value carries a dom::element");

dom::element element(Value v) { return std::bit_cast<dom::element>(v); }
Value value(dom::element e) { return std::bit_cast<Value>(e); }

std::string_view stringOf(dom::element e) {
  std::string_view s;
  if (e.get_string().get(s) != simdjson::SUCCESS) throw Refused{};
  return s;
}

// Views of a container, or Refused. Taken into a named value before iterating: the
// library's results are temporaries.
dom::array arrayOf(dom::element e) {
  dom::array a;
  if (e.get_array().get(a) != simdjson::SUCCESS) throw Refused{};
  return a;
}

dom::object objectOf(dom::element e) {
  dom::object o;
  if (e.get_object().get(o) != simdjson::SUCCESS) throw Refused{};
  return o;
}

// The text being decoded on this thread, for the one question the tape cannot
// answer: whether an integer 0 was written "-0" (nlohmann keeps that as a signed
// integer, "0" as an unsigned one).
thread_local std::string_view current;

bool mayHoldNegativeZero(std::string_view text) {
  for (auto at = text.find("-0"); at != std::string_view::npos; at = text.find("-0", at + 2)) {
    if (at + 2 == text.size()) return true;
    char next = text[at + 2];
    if (!(next >= '0' && next <= '9') && next != '.' && next != 'e' && next != 'E') return true;
  }
  return false;
}

void any(dom::element e, Ordered& out) {
  switch (e.type()) {
    case dom::element_type::ARRAY: {
      auto a = arrayOf(e);
      out = Ordered::array();
      auto& items = out.get_ref<Ordered::array_t&>();
      items.reserve(a.size());
      for (dom::element x : a) any(x, items.emplace_back());
      return;
    }
    case dom::element_type::OBJECT: {
      auto o = objectOf(e);
      out = Ordered::object();
      out.get_ref<Ordered::object_t&>().reserve(o.size());
      // operator[] finds a repeated key: it keeps its first place and its last value,
      // as nlohmann's parser does.
      for (auto field : o) any(field.value, out[std::string(field.key)]);
      return;
    }
    case dom::element_type::INT64: {
      std::int64_t i = e.get_int64().value_unsafe();
      if (i < 0) {
        out = static_cast<Ordered::number_integer_t>(i);
      } else {
        if (i == 0 && mayHoldNegativeZero(current)) throw Refused{};
        out = static_cast<Ordered::number_unsigned_t>(i);
      }
      return;
    }
    case dom::element_type::UINT64:
      out = static_cast<Ordered::number_unsigned_t>(e.get_uint64().value_unsafe());
      return;
    case dom::element_type::DOUBLE:
      out = static_cast<Ordered::number_float_t>(e.get_double().value_unsafe());
      return;
    case dom::element_type::STRING:
      out = std::string(e.get_string().value_unsafe());
      return;
    case dom::element_type::BOOL:
      out = e.get_bool().value_unsafe();
      return;
    case dom::element_type::NULL_VALUE:
      out = nullptr;
      return;
  }
  throw Refused{};
}

// Keys are a few bytes long: compared in line, where a call to memcmp cost more than
// the comparison.
bool sameKey(std::string_view member, const char* key, std::size_t size) {
  if (member.size() != size) return false;
  for (std::size_t i = 0; i < size; ++i) {
    if (member[i] != key[i]) return false;
  }
  return true;
}

// One parser per thread, its buffers kept for the next document (allocating them
// anew costs a 1 MB history a sixth of its decoding time); a larger document gets a
// parser of its own. Bridge calls run on pool threads that end when idle, taking
// their parser with them.
constexpr std::size_t kKeptCapacity = 4 * 1024 * 1024;

}  // namespace

Kind kindOf(Value v) {
  switch (element(v).type()) {
    case dom::element_type::ARRAY: return Kind::Array;
    case dom::element_type::OBJECT: return Kind::Object;
    case dom::element_type::INT64: return Kind::Int;
    case dom::element_type::UINT64: return Kind::Uint;
    case dom::element_type::DOUBLE: return Kind::Double;
    case dom::element_type::STRING: return Kind::String;
    case dom::element_type::BOOL: return Kind::Bool;
    case dom::element_type::NULL_VALUE: return Kind::Null;
  }
  throw Refused{};
}

void read(Value v, std::string& out) { out.assign(stringOf(element(v))); }

void read(Value v, bool& out) {
  auto e = element(v);
  if (!e.is_bool()) throw Refused{};
  out = e.get_bool().value_unsafe();
}

void read(Value v, Time& out) {
  auto parsed = Time::Parse(stringOf(element(v)));
  if (!parsed) throw Refused{};
  out = *parsed;
}

void read(Value v, std::map<std::string, std::string>& out) {
  auto o = objectOf(element(v));
  out.clear();
  for (auto field : o) out[std::string(field.key)] = stringOf(field.value);
}

void read(Value v, nlohmann::ordered_json& out) { any(element(v), out); }

Integer integerOf(Value v) {
  auto e = element(v);
  switch (e.type()) {
    case dom::element_type::INT64: return {.isUnsigned = false, .i = e.get_int64().value_unsafe(), .u = 0};
    case dom::element_type::UINT64: return {.isUnsigned = true, .i = 0, .u = e.get_uint64().value_unsafe()};
    default: throw Refused{};
  }
}

std::size_t arraySize(Value v) { return arrayOf(element(v)).size(); }

void eachElement(Value v, void (*fn)(Value, void*), void* ctx) {
  for (dom::element x : arrayOf(element(v))) fn(value(x), ctx);
}

bool Fields::begin() const {
  auto e = element(v_);
  if (e.is_null()) return false;
  if (!e.is_object()) throw Refused{};
  object_ = true;
  return true;
}

void Fields::run() const {
  if (!object_) return;
  static_assert(kMaxFields <= 32, "one bit per field");
  std::uint32_t seen = 0;
  // Members usually come in the order the decoder binds them, so the search for a
  // key starts just after the field found last.
  int next = 0;
  for (auto member : objectOf(element(v_))) {
    for (int step = 0; step < count_; ++step) {
      int i = next + step < count_ ? next + step : next + step - count_;
      const Binding& b = fields_[i];
      if (!sameKey(member.key, b.key, b.keySize)) continue;
      if (seen & (1u << i)) throw Refused{};
      seen |= 1u << i;
      if (!(b.skipNull && member.value.is_null())) b.set(value(member.value), b.out);
      next = i + 1 < count_ ? i + 1 : 0;
      break;
    }
  }
}

bool decode(std::string_view text, int maxDepth, void (*fill)(Value, void*), void* out) {
  if (text.empty()) return false;
  thread_local dom::parser kept;
  dom::parser own;
  dom::parser& parser = text.size() <= kKeptCapacity ? kept : own;
  if (parser.max_depth() != static_cast<std::size_t>(maxDepth) &&
      parser.allocate(std::max<std::size_t>(text.size(), 4096), static_cast<std::size_t>(maxDepth)) !=
          simdjson::SUCCESS) {
    return false;
  }
  dom::element root;
  if (parser.parse(text.data(), text.size()).get(root) != simdjson::SUCCESS) return false;
  current = text;
  try {
    fill(value(root), out);
  } catch (const Refused&) {
    return false;
  }
  return true;
}

}  // namespace velk::json::fast
