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
      : maxPCMBytes(static_cast<std::size_t>(limit.count()) * sampleRate * (bitsPerSample / 8) * channels / 1000),
        limit(limit) {}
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

  // Lock order: mu before bufMu. The audio thread takes only bufMu.
  mutable std::mutex mu;  // guards ctx, device, recording, started, generation
  std::mutex bufMu;       // guards buf, full
  AudioContext ctx;
  AudioDevice device;
  const std::size_t maxPCMBytes;
  const std::chrono::milliseconds limit;
  std::string buf;        // capacity maxPCMBytes while recording
  bool full = false;      // samples past maxPCMBytes were dropped
  bool recording = false;
  Clock::time_point started;
  /// Counts recordings, so that a late start step can tell whether its recording is
  /// still the current one.
  std::uint64_t generation = 0;
};

}  // namespace velk::audio
