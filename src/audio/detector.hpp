#pragma once
// The listening pipeline's decisions, without any device: each 10 ms frame of the
// microphone, with what was played meanwhile, goes through the echo canceller and the
// voice detector (`VoiceProcessor`) into the utterance boundaries (`Endpointer`), and
// its loudness into the level meter. The listener runs it on its own thread; tests and
// benchmarks run it over recordings.

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "audio/endpoint.hpp"
#include "audio/voice_processor.hpp"
#include "base/error.hpp"

namespace velk::audio {

class Detector {
 public:
  static constexpr std::size_t frameSamples = VoiceProcessor::frameSamples;

  struct Step {
    Endpointer::Event event = Endpointer::Event::None;
    /// Speech began while the far end was playing: the playback is to stop.
    bool overPlayback = false;
    /// The frame's loudness before cleaning, 0 (-60 dBFS or less) to 1 (full scale).
    float level = 0;
  };

  static Result<Detector> Open(EndpointSettings settings);

  /// One frame of `frameSamples` microphone samples (used as scratch) and the far end's
  /// samples of the same moment, or an empty span while nothing plays.
  Step push(std::span<std::int16_t> mic, std::span<const std::int16_t> far);
  /// The last ended utterance (signed 16-bit PCM at 16000 Hz).
  std::string_view utterance() const { return endpoint_.utterance(); }
  const Endpointer& endpoint() const { return endpoint_; }

 private:
  Detector(VoiceProcessor p, EndpointSettings s) : processor_(std::move(p)), endpoint_(s, frameSamples) {}

  VoiceProcessor processor_;
  Endpointer endpoint_;
  /// Frames left in which a stopped far end still echoes in the room: the canceller
  /// keeps running over silence meanwhile, and onsets still need the longer run.
  int echoHangover_ = 0;
  std::array<int, 30> farPeaks_{};  // the far end's peak in each of the last 300 ms of frames
  std::size_t farNext_ = 0;         // next entry of farPeaks_ to overwrite
  float echoGain_ = 0.5f;           // what of the far end's peak the microphone hears back
};

/// The level meter's reading of a frame: its RMS on a -60..0 dBFS scale mapped to 0..1.
float levelOf(std::span<const std::int16_t> frame);

}  // namespace velk::audio
