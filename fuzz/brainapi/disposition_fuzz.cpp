// The file name is always a piece of the header, never more.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/strings.hpp"
#include "brainapi/client.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view header(reinterpret_cast<const char*>(data), size);
  auto name = velk::brainapi::filenameFromDisposition(header);
  if (!name.empty() && header.find(name) == std::string_view::npos) std::abort();
  auto b64 = velk::base64Encode(header);
  if (b64.size() != (size + 2) / 3 * 4) std::abort();
  return 0;
}
