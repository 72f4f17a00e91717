#pragma once
// What the microphone hears, cleaned and judged frame by frame through WebRTC's audio
// processing: its echo canceller takes the sound being played (the far end) out of the
// microphone's signal, its noise suppressor the room's steady noise, and its voice
// detector (a Gaussian mixture model over the speech band) says whether a frame holds
// speech. The library is opened by the first talk session of a run (`SharedLibrary`),
// like the other audio libraries.

#include <cstdint>
#include <memory>
#include <span>

#include "base/error.hpp"

namespace webrtc {
class AudioProcessing;
class AudioFrame;
}  // namespace webrtc

namespace velk::audio {

class VoiceProcessor {
 public:
  /// 10 ms at 16000 Hz: the one frame length the library processes.
  static constexpr int frameSamples = 160;
  static constexpr std::uint32_t sampleRate = 16000;

  struct Verdict {
    bool voice = false;
    /// The echo canceller's measure of how much quieter the echo is than the far end
    /// (its long-term echo return loss, dB); 0 while it has none.
    int echoReturnLossDb = 0;
  };

  static Result<VoiceProcessor> Open();

  VoiceProcessor();
  VoiceProcessor(VoiceProcessor&& o) noexcept;
  VoiceProcessor& operator=(VoiceProcessor&& o) noexcept;
  VoiceProcessor(const VoiceProcessor&) = delete;
  VoiceProcessor& operator=(const VoiceProcessor&) = delete;
  ~VoiceProcessor();

  /// Cleans one frame of `frameSamples` microphone samples in place and judges it.
  /// `far` is what was played meanwhile (`frameSamples` samples), or empty while
  /// nothing plays.
  Verdict process(std::span<std::int16_t> mic, std::span<const std::int16_t> far);

 private:
  struct Deleter {
    void operator()(webrtc::AudioProcessing* p) const;
  };
  std::unique_ptr<webrtc::AudioProcessing, Deleter> apm_;
  std::unique_ptr<webrtc::AudioFrame> frame_;  // reused: the library's frame holds 3840 samples
};

}  // namespace velk::audio
