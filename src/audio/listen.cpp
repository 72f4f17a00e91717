/*
 * Runs hands-free listening. The capture callback only copies each period into `mic_`, stamps the
 * delivery time and posts the semaphore. A worker thread drains `mic_` in detector frames, pairs
 * each frame with far-end samples while a playback feeds them, and reports levels, onsets,
 * finished utterances as WAV and dropped ones to the handler. `Start` begins the thread before the
 * device; `Stop` closes the device before waking and joining the thread.
 */
#include "audio/listen.hpp"

#include <array>
#include <ctime>
#include <utility>

#include "audio/wav.hpp"
#include "base/format.hpp"
#include "base/log.hpp"

namespace velk::audio {

namespace {

const char* const role = "listen";
constexpr std::uint16_t kPeriodFrames = 256;  // 16 ms
constexpr std::size_t samplesIn(int ms) { return VoiceProcessor::sampleRate * static_cast<std::size_t>(ms) / 1000; }
// Level readings go to the page ten times a second.
constexpr int kLevelFrames = static_cast<int>(samplesIn(100) / Detector::frameSamples);
// The far end is read once 40 ms of it wait, and cut back to that once over 200 ms do:
// the playback's and the microphone's callbacks come in their own rhythms.
constexpr std::size_t kFarPrime = samplesIn(40);
// That is 3200 samples at 16000 Hz, against kFarPrime's 640.
constexpr std::size_t kFarBacklog = samplesIn(200);

std::int64_t nowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Status Listener::Start(EndpointSettings settings, Handler handler) {
  CallerScope scope;
  Stop();
  auto detector = Detector::Open(settings);
  if (!detector) return fail(wrap("voice detection", detector.error()));

  // `mu_` is held until the members are filled, so `Listening` and `Stop` never see a half-started
  // session.
  std::lock_guard lock(mu_);
  auto ctx = AudioContext::Open(role);
  if (!ctx) return fail(wrap("init audio context", ctx.error()));
  DeviceSpec spec;
  spec.capture = true;
  spec.sampleRate = VoiceProcessor::sampleRate;
  spec.channels = 1;
  spec.periodFrames = kPeriodFrames;
  spec.callback = &Listener::onData;
  spec.userdata = this;
  auto device = AudioDevice::Open(spec, role);
  if (!device) return fail(wrap("init capture device", device.error()));

  mic_.skipTo(0);
  if (farEnd_ != nullptr) farEnd_->ring().skipTo(0);
  // The stamp is set before the thread starts, so the silence check does not count the wait for
  // the first callback.
  lastDelivery_ = nowNanos();
  thread_ = std::jthread([this, d = std::move(*detector), h = std::move(handler)](std::stop_token st) mutable {
    run(st, std::move(d), std::move(h));
  });
  Status started;
  {
    auto libLock = lockAudioLibrary();
    started = AudioDevice::start(device->id());
  }
  // The thread is already running, so it must be stopped, woken and joined before the error is
  // returned.
  if (!started) {
    thread_.request_stop();
    sem_post(&wake_.sem);
    thread_.join();
    return fail(wrap("start capture", started.error()));
  }
  log::line(strfmt("velk-zuzo: talk listening (%s, %d Hz mono, pause %d ms)", ctx->driverName(), spec.sampleRate,
                   settings.pause.count()));
  ctx_ = std::move(*ctx);
  device_ = std::move(*device);
  return {};
}

void Listener::Stop() {
  CallerScope scope;
  AudioContext ctx;
  AudioDevice device;
  std::jthread thread;
  {
    std::lock_guard lock(mu_);
    ctx = std::move(ctx_);
    device = std::move(device_);
    thread = std::move(thread_);
  }
  // Once the device is closed no callback runs any more; then the thread is woken and joined.
  device.stop();
  device.reset();
  if (thread.joinable()) {
    thread.request_stop();
    sem_post(&wake_.sem);
    thread.join();
  }
  // The context goes last, after the device opened in it is closed.
  ctx.reset();
}

bool Listener::Listening() const {
  std::lock_guard lock(mu_);
  return thread_.joinable();
}

void Listener::onData(void* self, std::uint8_t* block, int len) {
  if (len <= 0 || block == nullptr) return;
  auto* l = static_cast<Listener*>(self);
  // `len` is in bytes, two per 16-bit sample, so a 512-byte period is 256 samples.
  l->mic_.write(std::span(reinterpret_cast<const std::int16_t*>(block), static_cast<std::size_t>(len) / 2));
  l->lastDelivery_.store(nowNanos(), std::memory_order_relaxed);
  sem_post(&l->wake_.sem);
}

void Listener::run(std::stop_token stop, Detector detector, Handler handler) {
  std::array<std::int16_t, Detector::frameSamples> frame;
  std::array<std::int16_t, Detector::frameSamples> far;
  bool farPrimed = false;
  float peak = 0;
  int levelFrames = 0;
  const auto limit = std::chrono::duration_cast<std::chrono::nanoseconds>(silenceLimit).count();
  while (!stop.stop_requested()) {
    // The 100 ms deadline lets a stop request and the silence check be noticed even when no sound
    // arrives.
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_nsec += 100'000'000;
    // This carries into seconds, since `tv_nsec` must stay below one billion: 950,000,000 +
    // 100,000,000 becomes one more second and 50,000,000.
    if (at.tv_nsec >= 1'000'000'000) {
      at.tv_sec += 1;
      at.tv_nsec -= 1'000'000'000;
    }
    sem_clockwait(&wake_.sem, CLOCK_MONOTONIC, &at);
    while (!stop.stop_requested() && mic_.read(frame)) {
      std::span<const std::int16_t> farFrame;
      if (farEnd_ != nullptr) {
        SampleRing& ring = farEnd_->ring();
        if (ring.available() > kFarBacklog) ring.skipTo(kFarPrime);
        // Once primed, each microphone frame takes one far frame.
        if (!farPrimed) farPrimed = ring.available() >= kFarPrime;
        if (farPrimed) {
          if (ring.read(far)) {
            farFrame = far;
          } else {
            farPrimed = false;  // the playback ended (or stalled): wait for a fresh start
          }
        }
      }
      const auto step = detector.push(frame, farFrame);
      peak = std::max(peak, step.level);
      // The meter gets the loudest frame of each 100 ms, not the last, so short peaks still show.
      if (++levelFrames == kLevelFrames) {
        handler(ListenEvent{.kind = ListenEvent::Kind::Level, .level = peak});
        peak = 0;
        levelFrames = 0;
      }
      switch (step.event) {
        case Endpointer::Event::SpeechStarted:
          handler(ListenEvent{.kind = ListenEvent::Kind::SpeechStarted, .overPlayback = step.overPlayback});
          break;
        case Endpointer::Event::UtteranceEnded:
          handler(ListenEvent{.kind = ListenEvent::Kind::Utterance,
                              .wav = encodeWAV(detector.utterance(), VoiceProcessor::sampleRate, 1, 16)});
          break;
        case Endpointer::Event::UtteranceDropped:
          handler(ListenEvent{.kind = ListenEvent::Kind::Dropped});
          break;
        case Endpointer::Event::None:
          break;
      }
    }
    // If no callback has stamped a delivery within `silenceLimit`, the worker reports once and
    // ends itself. `thread_` stays joinable, so `Listening` stays true until `Stop`.
    if (nowNanos() - lastDelivery_.load(std::memory_order_relaxed) > limit) {
      handler(ListenEvent{.kind = ListenEvent::Kind::Failed, .error = "the microphone stopped delivering sound"});
      return;
    }
  }
}

}  // namespace velk::audio
