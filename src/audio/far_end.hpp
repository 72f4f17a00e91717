#pragma once
// The sound being played, as the echo canceller needs it: 16000 Hz mono, written by the
// playback callback as it hands samples to the device and read by the listener beside
// the microphone's samples of the same moment. One playback writes at a time: a
// cancelled one's callback hands out silence without feeding, and the next piece's
// device starts only after the earlier one was cancelled.

#include <cstdint>
#include <span>

#include "audio/sample_ring.hpp"

namespace velk::audio {

class FarEnd {
 public:
  static constexpr std::uint32_t sampleRate = 16000;
  /// Two seconds: far more than a reader that keeps up ever leaves waiting.
  FarEnd() : ring_(2 * sampleRate) {}

  SampleRing& ring() { return ring_; }

 private:
  SampleRing ring_;
};

/// Turns one playback's interleaved samples at its own rate into the far end's format,
/// by linear interpolation (an echo reference needs the shape of the sound, not
/// fidelity). State for one playback; never allocates.
class FarEndFeed {
 public:
  FarEndFeed(FarEnd* sink, std::uint32_t rate, std::uint32_t channels)
      : sink_(sink), step_(static_cast<double>(rate) / FarEnd::sampleRate), channels_(channels == 0 ? 1 : channels) {}

  /// Called by the audio thread with what it handed to the device.
  void push(std::span<const std::int16_t> interleaved);

 private:
  float mono(std::span<const std::int16_t> in, std::size_t frame) const;

  FarEnd* sink_;
  double step_;
  std::uint32_t channels_;
  double next_ = 0;   // the next output sample's place, in input frames from this block's start
  float prev_ = 0;    // the previous block's last frame, for a place before this block's first
};

}  // namespace velk::audio
