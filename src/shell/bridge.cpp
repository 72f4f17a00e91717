#include "shell/bridge.hpp"

#include <exception>
#include <new>

#include "base/format.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "types/codec.hpp"

namespace velk::shell {

namespace {

const char* typeName(ArgType t) {
  switch (t) {
    case ArgType::Text: return "a string";
    case ArgType::Bool: return "a boolean";
    case ArgType::Integer: return "an integer";
    case ArgType::List: return "an array";
    case ArgType::Object: return "an object";
  }
  return "?";
}

bool fits(ArgType t, const nlohmann::ordered_json& v) {
  switch (t) {
    case ArgType::Text: return v.is_string();
    case ArgType::Bool: return v.is_boolean();
    case ArgType::Integer: return v.is_number_integer();
    case ArgType::List: return v.is_array();
    case ArgType::Object: return v.is_object();
  }
  return false;
}

std::string reject(std::string_view text, const ErrorDetail* detail = nullptr) {
  std::string r;
  json::Writer w(r);
  w.beginObject().field("ok", false).field("error", text);
  if (detail != nullptr) w.field("detail", detail->value);
  w.endObject();
  return r;
}

}  // namespace

void Bridge::add(Operation op) {
  order_.push_back(op.name);
  ops_[op.name] = std::move(op);
}

std::vector<std::string> Bridge::names() const { return order_; }

std::string Bridge::dispatch(std::string_view message) const {
  // Parsing and copying recurse once per level: a deep message would end the process
  // on a stack overflow before any check of its shape.
  if (!types::CheckNesting(message)) return reject("velk bridge: call nested too deeply");
  auto parsed = json::parse<json::Ordered>(message);
  if (!parsed || !parsed->is_object()) return reject("velk bridge: malformed call");
  auto& call = *parsed;
  auto opIt = call.find("op");
  auto argsIt = call.find("args");
  if (opIt == call.end() || !opIt->is_string() || (argsIt != call.end() && !argsIt->is_array())) {
    return reject("velk bridge: malformed call");
  }
  const std::string& name = opIt->get_ref<const std::string&>();
  auto it = ops_.find(name);
  if (it == ops_.end()) return reject(strfmt("velk bridge: unknown operation %q", name));
  const Operation& op = it->second;
  // Moved, not copied: an argument can be a whole file's content.
  nlohmann::ordered_json args = argsIt == call.end() ? nlohmann::ordered_json::array() : std::move(*argsIt);
  if (args.size() != op.args.size()) {
    return reject(strfmt("velk bridge: %s takes %d argument%s, got %d", name, op.args.size(), op.args.size() == 1 ? "" : "s",
                         args.size()));
  }
  for (std::size_t i = 0; i < op.args.size(); ++i) {
    if (!fits(op.args[i], args[i])) {
      return reject(strfmt("velk bridge: %s argument %d must be %s", name, i + 1, typeName(op.args[i])));
    }
  }
  try {
    // The reply is written once, in place: the value's text goes straight after its key.
    std::string reply = op.hasResult ? R"({"ok":true,"value":)" : R"({"ok":true)";
    auto st = op.run(args, reply);
    if (!st) return reject(st.error().text(), as<ErrorDetail>(st.error()));
    reply += '}';
    return reply;
  } catch (const nlohmann::json::exception& e) {
    // An element inside a list or object argument of the wrong shape.
    return reject(strfmt("velk bridge: %s: %s", name, json::stripPrefix(e.what())));
  } catch (const json::DecodeError& e) {
    return reject(strfmt("velk bridge: %s: %s", name, e.what()));
  } catch (const std::bad_alloc&) {
    // A file or reply larger than free memory: the call fails, the app goes on.
    log::linef("velk bridge: %s: out of memory", name);
    return reject(strfmt("velk bridge: %s: out of memory", name));
  } catch (const std::exception& e) {
    log::linef("velk bridge: %s: %s", name, e.what());
    return reject(strfmt("velk bridge: %s: %s", name, e.what()));
  } catch (...) {
    log::linef("velk bridge: %s: failed", name);
    return reject(strfmt("velk bridge: %s: failed", name));
  }
}

}  // namespace velk::shell
