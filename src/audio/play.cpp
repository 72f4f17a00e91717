#include "audio/play.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <cstring>
#include <optional>
#include <semaphore.h>

#include "base/duration.hpp"
#include "audio/far_end.hpp"
#include "audio/sdl_audio.hpp"
#include "base/format.hpp"
#include "base/log.hpp"

namespace velk::audio {

namespace {

const char* const role = "play";

// One playback, shared by the Play call, the audio thread and the abort function.
struct Playback {
  std::string_view pcm;
  /// Bytes handed to the device so far; advanced only by the audio thread.
  std::atomic<std::uint64_t> position{0};
  std::atomic<bool> cancelled{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> aborted{false};
  /// What is played, for the listener's echo canceller; only the audio thread uses it.
  std::optional<FarEndFeed> far;
  /// Posted once when the last byte has been handed over and once on abort. Posting a
  /// POSIX semaphore neither blocks nor allocates, so the audio thread may raise it;
  /// and its timed wait sleeps in the kernel until posted (std::counting_semaphore's
  /// timed wait polls with ever longer sleeps in this standard library).
  sem_t wake;

  Playback() { sem_init(&wake, 0, 0); }
  ~Playback() { sem_destroy(&wake); }
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  void abort() {
    if (aborted.exchange(true)) return;
    cancelled.store(true);
    sem_post(&wake);
  }
  void finish() {
    if (finished.exchange(true)) return;
    sem_post(&wake);
  }
  /// True when woken before the deadline.
  bool waitUntil(std::chrono::steady_clock::time_point deadline) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
    timespec at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    for (;;) {
      if (sem_clockwait(&wake, CLOCK_MONOTONIC, &at) == 0) return true;
      if (errno != EINTR) return false;
    }
  }
};

// SDL's playback callback: copies the next bytes or silence; never blocks or allocates.
void feed(void* userdata, std::uint8_t* block, int len) {
  auto* p = static_cast<Playback*>(userdata);
  std::span<std::uint8_t> out(block, len > 0 ? static_cast<std::size_t>(len) : 0);
  if (p->cancelled.load() || p->finished.load()) {
    clearBytes(out);
    return;
  }
  const std::uint64_t total = p->pcm.size();
  const std::uint64_t pos = p->position.load();
  if (pos >= total) {
    clearBytes(out);
    p->finish();
    return;
  }
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(total - pos, out.size()));
  std::memcpy(out.data(), p->pcm.data() + pos, n);
  if (p->far) p->far->push(std::span(reinterpret_cast<const std::int16_t*>(out.data()), n / 2));
  clearBytes(out.subspan(n));
  p->position.fetch_add(n);
  if (pos + n >= total) p->finish();
}

// Installs a playback as the player's current one, and at its end clears the player's
// state only when it is still this playback's: a newer Play that has installed itself
// meanwhile is left alone.
class PlaybackOwnership {
 public:
  PlaybackOwnership(std::mutex& mu, CurrentPlayback& current, bool& playing, std::uint64_t& playbacks,
            std::shared_ptr<const std::function<void()>> fn)
      : mu_(mu), current_(current), playing_(playing) {
    std::lock_guard lock(mu_);
    id_ = ++playbacks;
    current_.fn = std::move(fn);
    current_.owner = id_;
    playing_ = true;
  }
  ~PlaybackOwnership() {
    std::lock_guard lock(mu_);
    if (current_.owner == id_) {
      current_.fn.reset();
      current_.owner = 0;
      playing_ = false;
    }
  }
  PlaybackOwnership(const PlaybackOwnership&) = delete;
  PlaybackOwnership& operator=(const PlaybackOwnership&) = delete;

 private:
  std::mutex& mu_;
  CurrentPlayback& current_;
  bool& playing_;
  std::uint64_t id_ = 0;
};

}  // namespace

// An opened playback device, counted while open.
class OpenedDevice {
 public:
  OpenedDevice(Player& p, AudioDevice dev) : p_(p), dev_(std::move(dev)) {
    std::lock_guard lock(p_.devicesMu_);
    ++p_.devicesOpen_;
  }
  ~OpenedDevice() {
    dev_.reset();
    {
      std::lock_guard lock(p_.devicesMu_);
      --p_.devicesOpen_;
      ++p_.devicesClosed_;
    }
    p_.deviceClosed_.notify_all();
  }
  OpenedDevice(const OpenedDevice&) = delete;
  OpenedDevice& operator=(const OpenedDevice&) = delete;
  AudioDevice& device() { return dev_; }

 private:
  Player& p_;
  AudioDevice dev_;
};

std::uint64_t Player::devicesClosedSoFar() {
  std::lock_guard lock(devicesMu_);
  return devicesClosed_;
}

bool Player::waitForDevicesClosed(std::chrono::milliseconds limit, std::uint64_t closedBefore) {
  std::unique_lock lock(devicesMu_);
  // With none of ours open, the refusal had another cause, unless one of ours closed
  // between the refused open and now: then it is worth the one more try.
  if (devicesOpen_ == 0) return devicesClosed_ != closedBefore;
  return deviceClosed_.wait_for(lock, limit, [this] { return devicesOpen_ == 0; });
}

std::uint16_t playbackPeriod(std::uint32_t sampleRate) {
  const std::uint32_t frames = sampleRate / 125 / 16 * 16;  // 8 ms, in whole 16-frame steps
  return static_cast<std::uint16_t>(std::clamp<std::uint32_t>(frames, 64, 8192));
}

void clearBytes(std::span<std::uint8_t> block) {
  if (!block.empty()) std::memset(block.data(), 0, block.size());
}

std::chrono::milliseconds playTimeout(std::uint64_t pcmBytes, std::uint32_t sampleRate, std::uint32_t channels) {
  constexpr std::chrono::milliseconds minimum{5000};
  // Unsigned 32-bit on purpose; a product that wraps to zero says nothing about the
  // length, so the minimum applies.
  const std::uint32_t bytesPerSecond = sampleRate * channels * 2u;
  if (bytesPerSecond == 0) return minimum;
  const double secs = static_cast<double>(pcmBytes) / bytesPerSecond;
  // Bounded so that the conversion to an integer stays defined.
  const double ms = std::min(std::trunc(secs * 1000.0), 1e15) + 3000.0;
  return std::max(minimum, std::chrono::milliseconds(static_cast<std::int64_t>(ms)));
}

Status Player::Play(std::string_view data, std::string_view contentType, const Context& playCtx) {
  CallerScope scope;
  if (data.empty()) return fail("empty audio");
  auto pcm = decodeForPlay(data, contentType);
  if (!pcm) return fail(pcm.error());
  if (pcm->Samples.empty()) return fail("decoded audio is empty");

  Cancel();

  auto state = std::make_shared<Playback>();
  state->pcm = pcm->Samples;
  if (FarEnd* sink = farEnd_.load()) state->far.emplace(sink, pcm->SampleRate, pcm->Channels);
  // The function keeps the state alive: Cancel may call it after this Play returned.
  auto abortFn = std::make_shared<const std::function<void()>>([state] { state->abort(); });
  PlaybackOwnership owner(mu_, current_, playing_, playbacks_, std::move(abortFn));
  // A caller's Cancel that came before this playback was installed found nothing to
  // stop; its context still reaches the playback.
  auto stopWithCaller = playCtx.onDone([state] { state->abort(); });
  if (state->cancelled.load()) return {};

  // Declared in this order so that the device is released before the context.
  auto ctx = AudioContext::Open(role);
  if (!ctx) return fail(wrap("init audio context", ctx.error()));

  DeviceSpec spec;
  spec.capture = false;
  spec.sampleRate = pcm->SampleRate;
  spec.channels = pcm->Channels;
  spec.periodFrames = playbackPeriod(pcm->SampleRate);
  spec.callback = &feed;
  spec.userdata = state.get();
  const auto closedBefore = devicesClosedSoFar();
  auto opened = AudioDevice::Open(spec, role);
  if (!opened && waitForDevicesClosed(std::chrono::seconds(2), closedBefore)) opened = AudioDevice::Open(spec, role);
  if (!opened) return fail(wrap("init playback device", opened.error()));
  OpenedDevice dev(*this, std::move(*opened));

  log::line(strfmt("velk-zuzo: tts play via %s (%d bytes in, %d pcm, %d Hz, %d ch, %s)", ctx->driverName(),
                   data.size(), pcm->Samples.size(), pcm->SampleRate, pcm->Channels, contentType));

  if (auto started = AudioDevice::start(dev.device().id()); !started) {
    return fail(wrap("start playback", started.error()));
  }

  const auto timeout = playTimeout(pcm->Samples.size(), pcm->SampleRate, pcm->Channels);
  if (!state->waitUntil(std::chrono::steady_clock::now() + timeout)) {
    log::line(strfmt("velk-zuzo: tts play timed out after %s", formatDuration(timeout)));
  }

  dev.device().stop();
  return {};
}

void Player::Cancel() {
  std::shared_ptr<const std::function<void()>> fn;
  {
    std::lock_guard lock(mu_);
    fn = std::move(current_.fn);
    current_.fn.reset();  // the owner stays: the aborted Play still clears its state at its end
  }
  if (fn) (*fn)();
}

bool Player::Playing() const {
  std::lock_guard lock(mu_);
  return playing_;
}

}  // namespace velk::audio
