// Feeds arbitrary bytes to the speech decoders: every input must end in a clean decode
// or an error with a text, never a crash, an out-of-bounds read or undefined behaviour.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "audio/decode.hpp"

namespace {
volatile unsigned sink;  // keeps the sample reads from being optimised away
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte chooses the content type, so every rule of the choice is reached.
  static constexpr std::string_view types[] = {"", "audio/wav", "audio/mpeg", "application/octet-stream",
                                               "text/plain", "Audio/WAVE ", "audio/ogg", "audio/mp3"};
  if (size == 0) return 0;
  const std::string_view type = types[data[0] % std::size(types)];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  auto pcm = velk::audio::decodeForPlay(bytes, type);
  if (!pcm) {
    if (pcm.error().text().empty()) __builtin_trap();
    return 0;
  }
  if (pcm->Channels == 0 || pcm->SampleRate == 0) __builtin_trap();
  // Read every sample, as the device would.
  unsigned sum = 0;
  for (char c : pcm->Samples) sum += static_cast<unsigned char>(c);
  sink = sum;
  return 0;
}
