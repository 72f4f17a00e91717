#pragma once
// The audio device layer over SDL2. SDL keeps one process-wide audio subsystem:
// `AudioContext` is one counted reference to it (SDL starts its driver on the first and
// stops it on the last) and `AudioDevice` one opened device. SDL's subsystem start/stop
// and device open/close are not thread-safe, so every one of those calls is serialised
// here. The diagnostics SDL writes through its log go to the line logger as
// "velk-zuzo: <driver> <role>: <message>".

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace velk::audio {

/// Serialises SDL's audio subsystem and device open/close calls. Held only across those
/// calls (never across a wait); taken before any lock of `Capture` or `Player`.
std::unique_lock<std::mutex> lockAudioLibrary();

/// For the length of one operation (Start, Stop, Play, ...): at its end frees what SDL
/// keeps per thread for the calling thread. Operations arrive on short-lived threads
/// (one per call), and SDL frees that state by itself only for threads of its own.
class CallerScope {
 public:
  CallerScope() = default;
  ~CallerScope();
  CallerScope(const CallerScope&) = delete;
  CallerScope& operator=(const CallerScope&) = delete;
};

class AudioContext {
 public:
  AudioContext() = default;
  /// A new reference to the audio subsystem. `role` ("capture", "play") names the
  /// caller in the diagnostics SDL writes while this thread is inside SDL.
  static Result<AudioContext> Open(const char* role);

  AudioContext(AudioContext&& o) noexcept;
  AudioContext& operator=(AudioContext&& o) noexcept;
  AudioContext(const AudioContext&) = delete;
  AudioContext& operator=(const AudioContext&) = delete;
  ~AudioContext() { reset(); }

  explicit operator bool() const { return role_ != nullptr; }
  /// Releases the reference; nothing when absent.
  void reset();
  /// SDL's current audio driver ("pulseaudio", "alsa", "disk", "dummy", ...).
  std::string driverName() const;

 private:
  const char* role_ = nullptr;
};

/// What a device exchanges with its callback: signed 16-bit little-endian samples.
struct DeviceSpec {
  bool capture = false;
  std::uint32_t sampleRate = 0;
  std::uint32_t channels = 0;
  /// Frames per period (a power of two); 0 leaves it to SDL (about 46 ms).
  std::uint16_t periodFrames = 0;
  /// Runs on SDL's audio thread once per period with the period's bytes.
  void (*callback)(void* userdata, std::uint8_t* block, int len) = nullptr;
  void* userdata = nullptr;
};

class AudioDevice {
 public:
  AudioDevice() = default;
  /// Opens the system default device of the kind asked for, paused. SDL converts to
  /// and from the hardware's own format, so the callback always sees `spec`'s format.
  /// Needs a live `AudioContext`.
  static Result<AudioDevice> Open(const DeviceSpec& spec, const char* role);

  AudioDevice(AudioDevice&& o) noexcept;
  AudioDevice& operator=(AudioDevice&& o) noexcept;
  AudioDevice(const AudioDevice&) = delete;
  AudioDevice& operator=(const AudioDevice&) = delete;
  ~AudioDevice() { reset(); }

  explicit operator bool() const { return id_ != 0; }
  std::uint32_t id() const { return id_; }
  /// Stops the callbacks (the device stays open).
  void stop();
  /// Stops and closes the device; once it returns no callback runs any more.
  void reset();

  /// Lets the device with this id run its callbacks. Callers hold `lockAudioLibrary`
  /// so that the id cannot be closed and handed to another device meanwhile.
  static Status start(std::uint32_t id);

 private:
  std::uint32_t id_ = 0;
  const char* role_ = nullptr;
};

}  // namespace velk::audio
