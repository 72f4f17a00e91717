#pragma once
// Playback of synthesised speech: one WAV or MP3 piece at a time on the default
// output device, opened for each piece at the piece's own rate and channel count.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "audio/decode.hpp"
#include "base/context.hpp"
#include "base/error.hpp"

namespace velk::audio {

class FarEnd;

/// The playback in progress: its abort function (taken by Cancel) and its number,
/// which stays until that playback ends so that its clean-up can tell whether the
/// player's state is still its own, also after a Cancel.
struct CurrentPlayback {
  std::shared_ptr<const std::function<void()>> fn;
  std::uint64_t owner = 0;
};

class Player {
 public:
  Player() = default;
  ~Player() { Cancel(); }
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  /// Decodes and plays the piece, returning once it has been played, cancelled (also by
  /// a newer Play or by the end of `ctx`) or has run out of time; none of these is an
  /// error. A context that has already ended plays nothing.
  Status Play(std::string_view data, std::string_view contentType, const Context& ctx = Context::Background());
  /// Aborts the playback in progress, if any; returns at once.
  void Cancel();
  bool Playing() const;
  /// From the next Play on, what is played is also written to `sink` (null: nowhere),
  /// for an echo canceller. The sink outlives the player's use of it.
  void setFarEnd(FarEnd* sink) { farEnd_.store(sink); }

 private:
  std::atomic<FarEnd*> farEnd_{nullptr};
  mutable std::mutex mu_;  // guards current_, playing_ and playbacks_
  CurrentPlayback current_;
  bool playing_ = false;
  std::uint64_t playbacks_ = 0;

  // Drivers that offer one output device at a time (SDL's dummy and disk drivers,
  // ALSA hardware without a mixer) refuse a newer Play's device until the superseded
  // Play has closed its own; the newer one then waits for that and tries once more.
  std::mutex devicesMu_;  // guards devicesOpen_ and devicesClosed_
  std::condition_variable deviceClosed_;
  int devicesOpen_ = 0;
  std::uint64_t devicesClosed_ = 0;  // how many have closed, to tell a close that raced a refused open
  std::uint64_t devicesClosedSoFar();
  bool waitForDevicesClosed(std::chrono::milliseconds limit, std::uint64_t closedBefore);
  friend class OpenedDevice;
};

/// The period asked for when playing at `sampleRate`: about 8 ms of frames. SDL waits
/// two periods at close for the device to drain, and that wait is most of the pause
/// between consecutive pieces; much shorter periods risk underruns on a busy desktop.
std::uint16_t playbackPeriod(std::uint32_t sampleRate);

/// How long a piece of `pcmBytes` may play: its length plus 3 s, at least 5 s.
std::chrono::milliseconds playTimeout(std::uint64_t pcmBytes, std::uint32_t sampleRate, std::uint32_t channels);

/// Fills `block` with zeros (silence in signed 16-bit).
void clearBytes(std::span<std::uint8_t> block);

}  // namespace velk::audio
