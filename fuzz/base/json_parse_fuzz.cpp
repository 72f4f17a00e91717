// Any text: json::parse must give exactly what nlohmann's own parser gives, the same
// tree (number kinds, key order and float bits included) or the same error text.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/json.hpp"

namespace {

using velk::json::Ordered;

bool same(const Ordered& a, const Ordered& b) {
  if (a.type() != b.type()) return false;
  if (a.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (i.key() != j.key() || !same(i.value(), j.value())) return false;
    }
    return true;
  }
  if (a.is_array()) {
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (!same(a[i], b[i])) return false;
    }
    return a.size() == b.size();
  }
  if (a.is_number_float()) {
    double x = a.get<double>(), y = b.get<double>();
    return std::memcmp(&x, &y, sizeof x) == 0;
  }
  return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto got = velk::json::parse<Ordered>(text);
  try {
    auto want = Ordered::parse(text.begin(), text.end());
    if (!got || !same(*got, want)) __builtin_trap();
  } catch (const nlohmann::json::exception& e) {
    if (got || got.error().text() != velk::json::stripPrefix(e.what())) __builtin_trap();
  }
  return 0;
}
