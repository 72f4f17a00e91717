#pragma once
// Microphone capture for dictation: signed 16-bit mono at 16000 Hz from the default
// input device into memory, handed back by `Stop` as a WAV file.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "audio/sdl_audio.hpp"
#include "base/error.hpp"

namespace velk::audio {

class Capture {
 public:
  static constexpr std::uint32_t sampleRate = 16000;
  static constexpr std::uint16_t channels = 1;
  static constexpr std::uint16_t bitsPerSample = 16;
  /// Anything shorter (0.1 s) is treated as a slip of the finger.
  static constexpr std::size_t minPCMBytes = 3200;
  /// The longest recording: its buffer is reserved whole when the recording starts,
  /// so the audio thread never allocates.
  static constexpr std::chrono::milliseconds maxLength = std::chrono::minutes(10);

  explicit Capture(std::chrono::milliseconds limit = maxLength)
      : maxPCMBytes_(static_cast<std::size_t>(limit.count()) * sampleRate * (bitsPerSample / 8) * channels / 1000),
        limit_(limit) {}
  ~Capture() { Cancel(); }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  /// Opens the default microphone and begins collecting samples.
  Status Start();
  /// Ends the recording and returns it as a WAV file; no bytes and no error when no
  /// recording is in progress.
  Result<std::string> Stop();
  /// Ends any recording and discards it; does nothing when idle.
  void Cancel();
  bool Recording() const;
  /// The recording reached its length limit; Stop will fail.
  bool Full();

 private:
  using Clock = std::chrono::steady_clock;

  /// Stops and releases the device if there is one, then releases the context.
  static void teardown(AudioDevice device, AudioContext ctx);
  /// SDL's capture callback: appends one period's samples.
  static void onData(void* self, std::uint8_t* block, int len);

  // Lock order: mu_ before bufMu_. The audio thread takes only bufMu_.
  mutable std::mutex mu_;  // guards ctx_, device_, recording_, started_, generation_
  std::mutex bufMu_;      // guards buf_, full_
  AudioContext ctx_;
  AudioDevice device_;
  const std::size_t maxPCMBytes_;
  const std::chrono::milliseconds limit_;
  std::string buf_;       // capacity maxPCMBytes_ while recording
  bool full_ = false;     // samples past maxPCMBytes_ were dropped
  bool recording_ = false;
  Clock::time_point started_;
  /// Counts recordings, so that a late start step can tell whether its recording is
  /// still the current one.
  std::uint64_t generation_ = 0;
};

}  // namespace velk::audio
