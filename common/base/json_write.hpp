#pragma once
// JSON written straight from records into the text that leaves the process, with no
// tree in between: the bridge's replies and the page events' script. The text is byte
// for byte what nlohmann's dump writes for the same value (no indent, UTF-8 kept,
// invalid UTF-8 replaced by U+FFFD), so a record reads the same on the page whichever
// way it was written; records without a `write` still go through their to_json.

#include <charconv>
#include <concepts>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace velk::json {

/// Appends `text` escaped as the inside of a JSON string (no quotes). Escaping JSON
/// text this way also makes it the inside of a script's string literal.
void writeEscaped(std::string& out, std::string_view text);

/// Appends `text` as a JSON string, quotes included.
void writeString(std::string& out, std::string_view text);

/// Appends a value that has no writer of its own, as nlohmann writes it.
void writeDump(std::string& out, const Ordered& v);
void writeDump(std::string& out, const Json& v);

class Writer;

/// A record with a `void write(json::Writer&, const T&)` found by argument lookup.
template <class T>
concept Record = requires(Writer& w, const T& v) { write(w, v); };

/// A nlohmann value (which also converts to nearly anything).
template <class T>
concept Tree = requires { typename T::object_t; };

template <class T>
concept Text = std::convertible_to<const T&, std::string_view> && !Tree<T>;

template <class T>
struct IsDirect : std::bool_constant<Record<T> || std::integral<T> || Text<T> || Tree<T>> {};
template <class T>
struct IsDirect<std::vector<T>> : IsDirect<T> {};
template <class T>
struct IsDirect<std::optional<T>> : IsDirect<T> {};
template <class T>
struct IsDirect<std::map<std::string, T>> : IsDirect<T> {};

/// Written by the Writer all the way down, without building a tree.
template <class T>
concept Direct = IsDirect<std::remove_cvref_t<T>>::value;

/// Appends values to `out` in order, with commas and colons where JSON needs them.
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  Writer& beginObject() { return open('{'); }
  Writer& endObject() { return close('}'); }
  Writer& beginArray() { return open('['); }
  Writer& endArray() { return close(']'); }
  Writer& key(std::string_view k) {
    separate();
    writeString(out_, k);
    out_ += ':';
    afterKey_ = true;
    return *this;
  }

  template <Direct T>
  Writer& value(const T& v) {
    if constexpr (Record<T>) {
      write(*this, v);
    } else if constexpr (std::same_as<T, bool>) {
      separate();
      out_ += v ? "true" : "false";
    } else if constexpr (std::integral<T>) {
      separate();
      char buf[24];
      out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
    } else if constexpr (Text<T>) {
      separate();
      writeString(out_, v);
    } else if constexpr (Tree<T>) {
      separate();
      writeDump(out_, v);
    } else if constexpr (requires { v.has_value(); }) {
      if (v) return value(*v);
      separate();
      out_ += "null";
    } else if constexpr (requires { v.begin()->second; }) {
      beginObject();
      for (const auto& [k, e] : v) key(k).value(e);
      endObject();
    } else {
      beginArray();
      for (const auto& e : v) value(e);
      endArray();
    }
    return *this;
  }

  /// JSON text already known to be one whole value (written or checked by this
  /// program), put in as it stands.
  Writer& raw(std::string_view json) {
    separate();
    out_ += json;
    return *this;
  }

  template <Direct T>
  Writer& field(std::string_view k, const T& v) {
    return key(k).value(v);
  }
  /// The field only when `v` is not empty (text, zero, false, empty list or map).
  template <Direct T>
  Writer& fieldNonEmpty(std::string_view k, const T& v) {
    return isEmpty(v) ? *this : field(k, v);
  }
  /// The field only when the optional holds a value.
  template <Direct T>
  Writer& fieldOptional(std::string_view k, const std::optional<T>& v) {
    return v ? field(k, *v) : *this;
  }

 private:
  void separate() {
    if (afterKey_) {
      afterKey_ = false;
    } else if (!first_) {
      out_ += ',';
    }
    first_ = false;
  }
  Writer& open(char c) {
    separate();
    out_ += c;
    first_ = true;
    return *this;
  }
  Writer& close(char c) {
    out_ += c;
    first_ = false;
    return *this;
  }

  std::string& out_;
  bool first_ = true;      // nothing written yet in the innermost open container
  bool afterKey_ = false;  // a key was written; its value comes next
};

/// Appends `v` as JSON: by the Writer where it can, else through its to_json.
template <class T>
void append(std::string& out, const T& v) {
  if constexpr (Direct<T>) {
    Writer(out).value(v);
  } else {
    writeDump(out, Ordered(v));
  }
}

/// `v` as JSON text, as append writes it.
template <class T>
std::string toText(const T& v) {
  std::string out;
  append(out, v);
  return out;
}

}  // namespace velk::json
