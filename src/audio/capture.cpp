/*
 * Records from the default microphone through a device whose callback appends samples to a
 * preallocated buffer, and `Stop` returns them encoded as WAV. `Start` opens the context and
 * device without holding a lock, then installs them only if no other recording began, tagging the
 * recording with a generation number. `Stop`, `Cancel` and a failed start take the context and
 * device under `mu_` and close them through `teardown` after releasing it. The callback takes only
 * `bufMu_`, so it never waits on `mu_`.
 */
#include "audio/capture.hpp"

#include <algorithm>
#include <utility>

#include "base/duration.hpp"
#include "audio/wav.hpp"
#include "base/format.hpp"
#include "base/log.hpp"

namespace velk::audio {

namespace {
const char* const role = "capture";
}  // namespace

Status Capture::Start() {
  CallerScope scope;
  {
    std::lock_guard lock(mu_);
    // This is only an early exit. Opening happens unlocked, so the decisive check is repeated
    // under the lock once the device is open.
    if (recording_) return fail("already recording");
  }

  auto newCtx = AudioContext::Open(role);
  if (!newCtx) return fail(wrap("init audio context", newCtx.error()));
  const std::string driver = newCtx->driverName();

  DeviceSpec spec;
  spec.capture = true;
  spec.sampleRate = sampleRate;
  spec.channels = channels;
  spec.callback = &Capture::onData;
  spec.userdata = this;
  auto newDevice = AudioDevice::Open(spec, role);
  if (!newDevice) {
    newCtx->reset();
    return fail(wrap("init capture device", newDevice.error()));
  }

  // `id` is set only when this call installed its own device, which is how the check below learns
  // it lost the race.
  std::uint32_t id = 0;
  std::uint64_t mine = 0;
  {
    std::lock_guard lock(mu_);
    if (!recording_) {
      {
        std::lock_guard bufLock(bufMu_);
        buf_.clear();
        // Reserving the whole limit up front lets `onData` append without allocating. At the
        // default 10 min that is 600000 × 16000 × 2 / 1000 = 19,200,000 bytes.
        buf_.reserve(maxPCMBytes_);
        full_ = false;
      }
      ctx_ = std::move(*newCtx);
      device_ = std::move(*newDevice);
      recording_ = true;
      started_ = Clock::now();
      id = device_.id();
      mine = ++generation_;
    }
  }
  if (id == 0) {
    // Another caller started a recording while this one prepared its device.
    teardown(std::move(*newDevice), std::move(*newCtx));
    return fail("already recording");
  }

  Status startErr;
  {
    // The library lock keeps a concurrent Stop from closing the device (and SDL from
    // reusing its id) between the ownership check and the start.
    auto libLock = lockAudioLibrary();
    bool current = false;
    {
      std::lock_guard lock(mu_);
      current = recording_ && generation_ == mine;
    }
    if (!current) return {};  // already stopped or cancelled; nothing left to start
    startErr = AudioDevice::start(id);
  }
  // The start failed. The recording is undone only while it is still this call's generation;
  // otherwise a later `Stop` or `Cancel` already owns the device.
  if (!startErr) {
    AudioContext c;
    AudioDevice d;
    {
      std::lock_guard lock(mu_);
      if (generation_ == mine && recording_) {
        c = std::move(ctx_);
        d = std::move(device_);
        recording_ = false;
      }
    }
    teardown(std::move(d), std::move(c));
    return fail(wrap("start capture", startErr.error()));
  }

  log::line(strfmt("velk-zuzo: mic capture started (%s, %d Hz mono)", driver, sampleRate));
  return {};
}

Result<std::string> Capture::Stop() {
  CallerScope scope;
  AudioContext c;
  AudioDevice d;
  Clock::time_point began;
  {
    std::lock_guard lock(mu_);
    if (!recording_) return std::string();
    c = std::move(ctx_);
    d = std::move(device_);
    began = started_;
    recording_ = false;
  }
  // Once the device is closed no delivery is in flight, so the buffer is complete.
  teardown(std::move(d), std::move(c));

  std::string pcm;
  bool tooLong = false;
  {
    std::lock_guard bufLock(bufMu_);
    // The swap hands the samples over and releases the large reservation with them.
    pcm.swap(buf_);
    tooLong = std::exchange(full_, false);
  }
  const std::string elapsed = formatDuration(roundToMillisecond(Clock::now() - began));
  // An over-long recording fails rather than returning a truncated clip. `full_` was already
  // reset, so the next recording starts clean.
  if (tooLong) return fail(strfmt("recording longer than %s", formatDuration(limit_)));

  if (pcm.size() < minPCMBytes) return fail(strfmt("recording too short (%d bytes after %s)", pcm.size(), elapsed));
  std::string wav = encodeWAV(pcm, sampleRate, channels, bitsPerSample);
  log::line(strfmt("velk-zuzo: mic capture stopped (%d bytes wav, %s)", wav.size(), elapsed));
  return wav;
}

void Capture::Cancel() {
  CallerScope scope;
  AudioContext c;
  AudioDevice d;
  {
    std::lock_guard lock(mu_);
    c = std::move(ctx_);
    d = std::move(device_);
    recording_ = false;
  }
  teardown(std::move(d), std::move(c));
  std::lock_guard bufLock(bufMu_);
  // Swapping with a temporary frees the reserved capacity, which `clear()` would keep.
  std::string().swap(buf_);
  full_ = false;
}

bool Capture::Full() {
  std::lock_guard bufLock(bufMu_);
  return full_;
}

bool Capture::Recording() const {
  std::lock_guard lock(mu_);
  return recording_;
}

void Capture::teardown(AudioDevice device, AudioContext ctx) {
  // The device is stopped and closed before the context it was opened in is released.
  device.stop();
  device.reset();
  ctx.reset();
}

void Capture::onData(void* self, std::uint8_t* block, int len) {
  if (len <= 0 || block == nullptr) return;
  auto* c = static_cast<Capture*>(self);
  std::lock_guard bufLock(c->bufMu_);
  // Within the reserved capacity: appending never allocates on the audio thread.
  std::size_t room = std::min(c->buf_.capacity(), c->maxPCMBytes_) - std::min(c->buf_.size(), c->maxPCMBytes_);
  std::size_t n = std::min(room, static_cast<std::size_t>(len));
  c->buf_.append(reinterpret_cast<const char*>(block), n);
  // With 1000 bytes of room left and a 2048-byte period, for example, 1000 are kept and `full_`
  // records that 1048 were dropped.
  if (n < static_cast<std::size_t>(len)) c->full_ = true;
}

}  // namespace velk::audio
