#include "audio/play.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <semaphore>

#include "audio/duration.hpp"
#include "audio/sdl_audio.hpp"
#include "base/format.hpp"
#include "base/log.hpp"

namespace velk::audio {

namespace {

const char* const role = "play";

// One playback, shared by the Play call, the audio thread and the abort function.
struct playback {
  std::string_view pcm;
  /// Bytes handed to the device so far; advanced only by the audio thread.
  std::atomic<std::uint64_t> position{0};
  std::atomic<bool> cancelled{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> aborted{false};
  /// Released once when the last byte has been handed over and once on abort. A
  /// semaphore release neither blocks nor allocates, so the audio thread may raise it.
  std::counting_semaphore<2> wake{0};

  void abort() {
    if (aborted.exchange(true)) return;
    cancelled.store(true);
    wake.release();
  }
  void finish() {
    if (finished.exchange(true)) return;
    wake.release();
  }
};

// SDL's playback callback: copies the next bytes or silence; never blocks or allocates.
void feed(void* userdata, std::uint8_t* block, int len) {
  auto* p = static_cast<playback*>(userdata);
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
  clearBytes(out.subspan(n));
  p->position.fetch_add(n);
  if (pos + n >= total) p->finish();
}

// Clears the player's state when it still belongs to this playback; a newer Play that
// has installed itself meanwhile is left alone.
class ownership {
 public:
  ownership(std::mutex& mu, contextCancel& cancel, bool& playing, std::shared_ptr<const std::function<void()>> fn)
      : mu_(mu), cancel_(cancel), playing_(playing), fn_(std::move(fn)) {
    std::lock_guard lock(mu_);
    cancel_.fn = fn_;
    playing_ = true;
  }
  ~ownership() {
    std::lock_guard lock(mu_);
    if (cancel_.fn == fn_) {
      cancel_.fn.reset();
      playing_ = false;
    }
  }
  ownership(const ownership&) = delete;
  ownership& operator=(const ownership&) = delete;

 private:
  std::mutex& mu_;
  contextCancel& cancel_;
  bool& playing_;
  std::shared_ptr<const std::function<void()>> fn_;
};

}  // namespace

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

Status Player::Play(std::string_view data, std::string_view contentType) {
  if (data.empty()) return fail("empty audio");
  auto pcm = decodeForPlay(data, contentType);
  if (!pcm) return fail(pcm.error());
  if (pcm->Samples.empty()) return fail("decoded audio is empty");

  Cancel();

  auto state = std::make_shared<playback>();
  state->pcm = pcm->Samples;
  // The function keeps the state alive: Cancel may call it after this Play returned.
  auto abortFn = std::make_shared<const std::function<void()>>([state] { state->abort(); });
  ownership owner(mu, cancel, playing, abortFn);

  // Declared in this order so that the device is released before the context.
  auto ctx = AudioContext::Open(role);
  if (!ctx) return fail(wrapf(ctx.error(), "init audio context: %w", ctx.error()));

  DeviceSpec spec;
  spec.capture = false;
  spec.sampleRate = pcm->SampleRate;
  spec.channels = pcm->Channels;
  spec.callback = &feed;
  spec.userdata = state.get();
  auto dev = AudioDevice::Open(spec, role);
  if (!dev) return fail(wrapf(dev.error(), "init playback device: %w", dev.error()));

  log::line(strfmt("velk-zuzo: tts play via %s (%d bytes in, %d pcm, %d Hz, %d ch, %s)", ctx->driverName(),
                   data.size(), pcm->Samples.size(), pcm->SampleRate, pcm->Channels, contentType));

  if (auto started = AudioDevice::start(dev->id()); !started) {
    return fail(wrapf(started.error(), "start playback: %w", started.error()));
  }

  const auto timeout = playTimeout(pcm->Samples.size(), pcm->SampleRate, pcm->Channels);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool woken = false;
  while (!woken && std::chrono::steady_clock::now() < deadline) woken = state->wake.try_acquire_until(deadline);
  if (!woken) log::line(strfmt("velk-zuzo: tts play timed out after %s", formatDuration(timeout)));

  dev->stop();
  return {};
}

void Player::Cancel() {
  std::shared_ptr<const std::function<void()>> fn;
  {
    std::lock_guard lock(mu);
    fn = std::move(cancel.fn);
    cancel.fn.reset();
  }
  if (fn) (*fn)();
}

bool Player::Playing() const {
  std::lock_guard lock(mu);
  return playing;
}

}  // namespace velk::audio
