// Any text: json::parse must give exactly what nlohmann's own parser gives, the same
// tree (number kinds, key order and float bits included) or the same error text; and
// the text written as a JSON string must be the bytes nlohmann's dump writes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "base/json_write.hpp"

using velk::json::Ordered;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto got = velk::json::parse<Ordered>(text);
  try {
    auto want = Ordered::parse(text.begin(), text.end());
    if (!got || !velk::json::identical(*got, want)) __builtin_trap();
  } catch (const nlohmann::json::exception& e) {
    if (got || got.error().text() != velk::json::stripPrefix(e.what())) __builtin_trap();
  }
  std::string written;
  velk::json::writeString(written, text);
  if (written != Ordered(std::string(text)).dump(-1, ' ', false, Ordered::error_handler_t::replace)) __builtin_trap();
  return 0;
}
