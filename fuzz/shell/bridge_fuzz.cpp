// Whatever the page sends, the bridge answers with one JSON object {"ok": bool, ...}
// and never throws; an operation only ever sees arguments of its declared types.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bridge.hpp"

namespace {

using Json = nlohmann::ordered_json;
using velk::fail;
using velk::Result;
using velk::Status;

// Each member hands back something derived from its input, so a reply shows that the arguments
// arrived with their declared types: Flag returns the negation, Items and Fields return the count
// of elements. All traps if its JSON object argument is anything but an object.
struct Target {
  Status Noop() { return {}; }
  Result<std::string> Text(const std::string& s) { return s; }
  Result<bool> Flag(bool b) { return !b; }
  Result<std::size_t> Items(const std::vector<std::string>& list) { return list.size(); }
  Result<std::size_t> Fields(const std::map<std::string, std::string>& obj) { return obj.size(); }
  Result<std::string> All(const std::string& s, bool b, const std::vector<Json>& list, const Json& obj) {
    if (!obj.is_object()) __builtin_trap();
    return s + (b ? "1" : "0") + std::to_string(list.size());
  }
  Status Fail(const std::string& why) { return fail(why); }
};

// The bridge and its target are function-local statics, built once on the first input and reused
// for every later one; `target` is static too, so the pointers bound into the bridge stay valid as
// long as the bridge does.
const velk::shell::Bridge& bridge() {
  static Target target;
  static velk::shell::Bridge b = [] {
    velk::shell::Bridge b;
    b.bind("Noop", &target, &Target::Noop);
    b.bind("Text", &target, &Target::Text);
    b.bind("Flag", &target, &Target::Flag);
    b.bind("Items", &target, &Target::Items);
    b.bind("Fields", &target, &Target::Fields);
    b.bind("All", &target, &Target::All);
    b.bind("Fail", &target, &Target::Fail);
    return b;
  }();
  return b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view message(reinterpret_cast<const char*>(data), size);
  std::string answer = bridge().dispatch(message);
  // Parsing without exceptions turns text that is not JSON into a discarded value, which is not an
  // object and so traps.
  auto reply = Json::parse(answer, nullptr, false);
  if (!reply.is_object() || !reply.contains("ok") || !reply["ok"].is_boolean()) __builtin_trap();
  // A failed call must also say why, in an "error" field.
  if (!reply["ok"].get<bool>() && !reply.contains("error")) __builtin_trap();
  return 0;
}
