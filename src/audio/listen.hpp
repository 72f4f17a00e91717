#pragma once
// Hands-free listening for talk mode: the default microphone at 16000 Hz mono into a
// ring (the audio callback only copies), and a thread of the listener's own that runs
// each frame, beside what the player played meanwhile, through the `Detector` and tells
// its owner what it heard.

#include <semaphore.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "audio/detector.hpp"
#include "audio/far_end.hpp"
#include "audio/sample_ring.hpp"
#include "audio/sdl_audio.hpp"
#include "base/error.hpp"

namespace velk::audio {

struct ListenEvent {
  enum class Kind { Level, SpeechStarted, Utterance, Dropped, Failed };
  Kind kind = Kind::Level;
  float level = 0;
  /// SpeechStarted while the far end played.
  bool overPlayback = false;
  /// Utterance: a WAV file of it.
  std::string wav;
  /// Failed: why, in words for the user.
  std::string error;
};

class Listener {
 public:
  using Handler = std::function<void(ListenEvent&&)>;
  /// The microphone delivering nothing this long counts as gone.
  static constexpr std::chrono::seconds silenceLimit{2};

  /// `farEnd` (may be null) is where the player writes what it plays.
  explicit Listener(FarEnd* farEnd) : farEnd_(farEnd) {}
  ~Listener() { Stop(); }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  /// Opens the microphone and the detector and begins listening; `handler` runs on the
  /// listener's thread. A running session is replaced.
  Status Start(EndpointSettings settings, Handler handler);
  /// Ends listening and joins the thread; nothing when idle. Never called from the handler.
  void Stop();
  bool Listening() const;

 private:
  static void onData(void* self, std::uint8_t* block, int len);
  void run(std::stop_token stop, Detector detector, Handler handler);

  FarEnd* const farEnd_;
  SampleRing mic_{32768};  // two seconds of microphone; written only by the audio callback
  /// Posted by the audio callback after each delivery (posting neither blocks nor
  /// allocates); the thread sleeps on it.
  struct Wake {
    sem_t sem;
    Wake() { sem_init(&sem, 0, 0); }
    ~Wake() { sem_destroy(&sem); }
  } wake_;
  std::atomic<std::int64_t> lastDelivery_{0};  // steady-clock nanoseconds of the last callback

  mutable std::mutex mu_;  // guards ctx_, device_, thread_ (Start and Stop run one at a time under it)
  AudioContext ctx_;
  AudioDevice device_;
  std::jthread thread_;
};

}  // namespace velk::audio
