#include "audio/sdl_audio.hpp"

#include <pthread.h>

#include <climits>
#include <cstring>
#include <utility>

#include <SDL.h>

#include "base/format.hpp"
#include "base/log.hpp"

namespace velk::audio {

namespace {

std::mutex& audioLibraryMutex() {
  static std::mutex mu;  // guards SDL's audio subsystem start/stop and device open/close
  return mu;
}

// The role of the SDL call this thread is making, for the diagnostics SDL logs meanwhile.
thread_local const char* currentRole = nullptr;

class RoleScope {
 public:
  explicit RoleScope(const char* role) : previous_(std::exchange(currentRole, role)) {}
  ~RoleScope() { currentRole = previous_; }
  RoleScope(const RoleScope&) = delete;
  RoleScope& operator=(const RoleScope&) = delete;

 private:
  const char* previous_;
};

// SDL names its device threads "SDLAudioC<n>" (capture) and "SDLAudioP<n>" (playback).
const char* roleOfThisThread() {
  if (currentRole != nullptr) return currentRole;
  char name[32] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && std::strncmp(name, "SDLAudio", 8) == 0) {
    if (name[8] == 'C') return "capture";
    if (name[8] == 'P') return "play";
  }
  return "audio";
}

void logFromSDL(void*, int, SDL_LogPriority, const char* message) {
  const char* driver = SDL_GetCurrentAudioDriver();
  log::line(strfmt("velk-zuzo: %s %s: %s", driver != nullptr ? driver : "sdl", roleOfThisThread(),
                   message != nullptr ? message : ""));
}

Error sdlError() {
  const char* text = SDL_GetError();
  return Error(text != nullptr && *text != '\0' ? text : "unknown audio error");
}

}  // namespace

CallerScope::~CallerScope() { SDL_TLSCleanup(); }

std::unique_lock<std::mutex> lockAudioLibrary() { return std::unique_lock<std::mutex>(audioLibraryMutex()); }

Result<AudioContext> AudioContext::Open(const char* role) {
  RoleScope scope(role);
  auto lock = lockAudioLibrary();
  static std::once_flag logOnce;
  std::call_once(logOnce, [] {
    SDL_LogSetOutputFunction(logFromSDL, nullptr);
    SDL_LogSetPriority(SDL_LOG_CATEGORY_AUDIO, SDL_LOG_PRIORITY_INFO);
    // The name the sound server's mixer shows (the environment still wins).
    SDL_SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "velk-zuzo");
  });
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return fail(sdlError());
  AudioContext ctx;
  ctx.role_ = role;
  return ctx;
}

AudioContext::AudioContext(AudioContext&& o) noexcept : role_(std::exchange(o.role_, nullptr)) {}

AudioContext& AudioContext::operator=(AudioContext&& o) noexcept {
  if (this != &o) {
    reset();
    role_ = std::exchange(o.role_, nullptr);
  }
  return *this;
}

void AudioContext::reset() {
  if (role_ == nullptr) return;
  RoleScope scope(role_);
  auto lock = lockAudioLibrary();
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  role_ = nullptr;
}

std::string AudioContext::driverName() const {
  const char* name = SDL_GetCurrentAudioDriver();
  return name != nullptr ? name : "";
}

Result<AudioDevice> AudioDevice::Open(const DeviceSpec& spec, const char* role) {
  // SDL's own fields are narrower than a WAV header's; refuse what it cannot take
  // rather than let the values wrap.
  if (spec.channels == 0 || spec.channels > 255) return fail(strfmt("unsupported channel count %d", spec.channels));
  if (spec.sampleRate == 0 || spec.sampleRate > static_cast<std::uint32_t>(INT_MAX)) {
    return fail(strfmt("unsupported sample rate %d Hz", spec.sampleRate));
  }
  SDL_AudioSpec want;
  SDL_zero(want);
  want.freq = static_cast<int>(spec.sampleRate);
  want.format = AUDIO_S16LSB;
  want.channels = static_cast<Uint8>(spec.channels);
  want.samples = spec.periodFrames;
  want.callback = spec.callback;
  want.userdata = spec.userdata;
  SDL_AudioSpec have;
  SDL_zero(have);

  RoleScope scope(role);
  auto lock = lockAudioLibrary();
  // No allowed changes: SDL converts between this format and the hardware's.
  SDL_AudioDeviceID id = SDL_OpenAudioDevice(nullptr, spec.capture ? 1 : 0, &want, &have, 0);
  if (id == 0) return fail(sdlError());
  AudioDevice dev;
  dev.id_ = id;
  dev.role_ = role;
  return dev;
}

AudioDevice::AudioDevice(AudioDevice&& o) noexcept
    : id_(std::exchange(o.id_, 0)), role_(std::exchange(o.role_, nullptr)) {}

AudioDevice& AudioDevice::operator=(AudioDevice&& o) noexcept {
  if (this != &o) {
    reset();
    id_ = std::exchange(o.id_, 0);
    role_ = std::exchange(o.role_, nullptr);
  }
  return *this;
}

void AudioDevice::stop() {
  if (id_ == 0) return;
  RoleScope scope(role_);
  SDL_PauseAudioDevice(id_, 1);
}

void AudioDevice::reset() {
  if (id_ == 0) return;
  RoleScope scope(role_);
  SDL_PauseAudioDevice(id_, 1);
  auto lock = lockAudioLibrary();
  SDL_CloseAudioDevice(id_);
  id_ = 0;
}

Status AudioDevice::start(std::uint32_t id) {
  SDL_PauseAudioDevice(id, 0);
  if (SDL_GetAudioDeviceStatus(id) != SDL_AUDIO_PLAYING) {
    return fail(strfmt("audio device %d did not start", id));
  }
  return {};
}

}  // namespace velk::audio
