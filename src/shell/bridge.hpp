#pragma once
// The table of bound operations and the dispatch of one page call: the page sends
// {"op": name, "args": [...]}; the bridge checks the name, the argument count and
// each argument's JSON type, runs the operation and answers with
// {"ok": true, "value": ...} or {"ok": false, "error": text}; a failure whose error
// carries an `ErrorDetail` also sends it as "detail".

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "base/json_write.hpp"

namespace velk::shell {

enum class ArgType { Text, Bool, Integer, List, Object };

/// What the page needs besides the text to act on a failure (an error payload).
struct ErrorDetail {
  nlohmann::ordered_json value;
};

struct Operation {
  std::string name;
  std::vector<ArgType> args;
  bool hasResult = true;
  /// Runs with arguments already checked against `args`; on success appends the
  /// result's JSON text to `value` (nothing when there is no result).
  std::function<Status(const nlohmann::ordered_json& args, std::string& value)> run;
};

/// Maps C++ parameter types of bound operations to the JSON types the page must pass.
template <class T>
constexpr ArgType argTypeOf() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, std::string>) {
    return ArgType::Text;
  } else if constexpr (std::is_same_v<U, bool>) {
    return ArgType::Bool;
  } else if constexpr (std::is_integral_v<U>) {
    return ArgType::Integer;
  } else if constexpr (requires(U u) { u.push_back(u.front()); }) {
    return ArgType::List;
  } else {
    return ArgType::Object;
  }
}

class Bridge {
 public:
  void add(Operation op);

  /// Binds a member function: its parameter types give the argument check, its
  /// result (Result<T> or Status) the reply.
  template <class Obj, class R, class... Params>
  void bind(std::string name, Obj* obj, R (Obj::*fn)(Params...)) {
    Operation op;
    op.name = std::move(name);
    op.args = {argTypeOf<Params>()...};
    op.hasResult = !std::is_same_v<R, Status>;
    op.run = [obj, fn](const nlohmann::ordered_json& args, std::string& value) -> Status {
      return invoke(obj, fn, args, value, std::index_sequence_for<Params...>{});
    };
    add(std::move(op));
  }

  /// Handles one message from the page; never throws.
  std::string dispatch(std::string_view message) const;

  std::vector<std::string> names() const;
  bool has(std::string_view name) const { return ops_.contains(std::string(name)); }

 private:
  // The result is written straight into the reply's text: a record with a writer of
  // its own (json_write.hpp) never becomes a tree.
  template <class Obj, class R, class... Params, std::size_t... I>
  static Status invoke(Obj* obj, R (Obj::*fn)(Params...), const nlohmann::ordered_json& args, std::string& value,
                       std::index_sequence<I...>) {
    R r = (obj->*fn)(args[I].template get<std::remove_cvref_t<Params>>()...);
    if (!r) return fail(r.error());
    if constexpr (!std::is_same_v<R, Status>) json::append(value, *r);
    return {};
  }

  std::map<std::string, Operation, std::less<>> ops_;
  std::vector<std::string> order_;
};

}  // namespace velk::shell
