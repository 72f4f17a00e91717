#pragma once
// Decoding of synthesised speech (WAV or MP3) into signed 16-bit PCM for playback.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velk::audio {

/// A decoded piece: signed 16-bit little-endian samples, channels interleaved.
struct PCMAudio {
  /// The samples. When the source already was 16-bit PCM this views the caller's bytes
  /// (which must then outlive it); otherwise it views `storage`.
  std::string_view Samples;
  std::uint32_t SampleRate = 0;
  std::uint32_t Channels = 0;
  /// Owns converted samples; shared so that copies stay valid.
  std::shared_ptr<const std::string> storage;
};

/// At least 3 bytes beginning with "ID3" or an MPEG frame sync.
bool isMP3(std::string_view data);
/// At least 12 bytes with "RIFF" at 0 and "WAVE" at 8.
bool isWAV(std::string_view data);

/// RIFF/WAVE with integer PCM (8 or 16 bits) or 32-bit float, any rate and channels.
Result<PCMAudio> decodeWAV(std::string_view data);
/// Longest audio one speech part may decode to. MP3 compresses up to a few hundred
/// times: without a bound a small part could expand past the memory of the machine.
inline constexpr std::chrono::seconds MaxPartDuration{30 * 60};

/// MPEG audio layer III (a leading ID3 tag is skipped); always two channels. Fails
/// once the decoded audio passes `maxDuration`.
Result<PCMAudio> decodeMP3(std::string_view data, std::chrono::seconds maxDuration = MaxPartDuration);
/// Chooses the decoder from the content type and the leading bytes.
Result<PCMAudio> decodeForPlay(std::string_view data, std::string_view contentType);

}  // namespace velk::audio
