#pragma once
// Playback of synthesised speech: one WAV or MP3 piece at a time on the default
// output device, opened for each piece at the piece's own rate and channel count.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "audio/decode.hpp"
#include "base/error.hpp"

namespace velk::audio {

/// The abort function of the playback in progress. Its identity (the shared pointer)
/// tells one playback's function from another's.
struct contextCancel {
  std::shared_ptr<const std::function<void()>> fn;
};

class Player {
 public:
  Player() = default;
  ~Player() { Cancel(); }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  /// Decodes and plays the piece, returning once it has been played, cancelled (also by
  /// a newer Play) or has run out of time; none of these is an error.
  Status Play(std::string_view data, std::string_view contentType);
  /// Aborts the playback in progress, if any; returns at once.
  void Cancel();
  bool Playing() const;

 private:
  mutable std::mutex mu;  // guards cancel and playing
  contextCancel cancel;
  bool playing = false;
};

/// How long a piece of `pcmBytes` may play: its length plus 3 s, at least 5 s.
std::chrono::milliseconds playTimeout(std::uint64_t pcmBytes, std::uint32_t sampleRate, std::uint32_t channels);

/// Fills `block` with zeros (silence in signed 16-bit).
void clearBytes(std::span<std::uint8_t> block);

}  // namespace velk::audio
