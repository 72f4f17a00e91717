#pragma once
// WAV files (RIFF/WAVE, integer PCM) for recordings.

#include <cstdint>
#include <string>
#include <string_view>

namespace velk::audio {

/// A 44-byte canonical WAV header followed by `pcm` unchanged. A channel count of 0 is
/// written as 1 and a bit depth of 0 as 16; the rate is written as given.
std::string encodeWAV(std::string_view pcm, std::uint32_t sampleRate, std::uint16_t channels,
                      std::uint16_t bitsPerSample);

}  // namespace velk::audio
