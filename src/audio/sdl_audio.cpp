#include "audio/sdl_audio.hpp"

#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <utility>

#include <SDL.h>

#include "base/format.hpp"
#include "base/log.hpp"
#include "base/shared_library.hpp"

namespace velk::audio {

namespace {

// SDL's functions, from the library opened by the first audio operation of the run.
struct SDLFunctions {
  decltype(&::SDL_InitSubSystem) InitSubSystem;
  decltype(&::SDL_QuitSubSystem) QuitSubSystem;
  decltype(&::SDL_OpenAudioDevice) OpenAudioDevice;
  decltype(&::SDL_CloseAudioDevice) CloseAudioDevice;
  decltype(&::SDL_PauseAudioDevice) PauseAudioDevice;
  decltype(&::SDL_GetAudioDeviceStatus) GetAudioDeviceStatus;
  decltype(&::SDL_GetCurrentAudioDriver) GetCurrentAudioDriver;
  decltype(&::SDL_GetError) GetError;
  decltype(&::SDL_SetHint) SetHint;
  decltype(&::SDL_LogSetOutputFunction) LogSetOutputFunction;
  decltype(&::SDL_LogSetPriority) LogSetPriority;
  decltype(&::SDL_TLSCleanup) TLSCleanup;
};

std::atomic<bool> sdlLoaded{false};  // set once the functions below are there

Result<SDLFunctions> loadSDL() {
  auto loaded = SharedLibrary::Load<SDLFunctions>("libSDL2-2.0.so.0", [](SharedLibrary& lib, SDLFunctions& f) {
    lib.bind(f.InitSubSystem, VELK_SYMBOL_NAME(SDL_InitSubSystem));
    lib.bind(f.QuitSubSystem, VELK_SYMBOL_NAME(SDL_QuitSubSystem));
    lib.bind(f.OpenAudioDevice, VELK_SYMBOL_NAME(SDL_OpenAudioDevice));
    lib.bind(f.CloseAudioDevice, VELK_SYMBOL_NAME(SDL_CloseAudioDevice));
    lib.bind(f.PauseAudioDevice, VELK_SYMBOL_NAME(SDL_PauseAudioDevice));
    lib.bind(f.GetAudioDeviceStatus, VELK_SYMBOL_NAME(SDL_GetAudioDeviceStatus));
    lib.bind(f.GetCurrentAudioDriver, VELK_SYMBOL_NAME(SDL_GetCurrentAudioDriver));
    lib.bind(f.GetError, VELK_SYMBOL_NAME(SDL_GetError));
    lib.bind(f.SetHint, VELK_SYMBOL_NAME(SDL_SetHint));
    lib.bind(f.LogSetOutputFunction, VELK_SYMBOL_NAME(SDL_LogSetOutputFunction));
    lib.bind(f.LogSetPriority, VELK_SYMBOL_NAME(SDL_LogSetPriority));
    lib.bind(f.TLSCleanup, VELK_SYMBOL_NAME(SDL_TLSCleanup));
  });
  sdlLoaded = loaded.has_value();
  return loaded;
}

// Opened on first use; a library that cannot be opened stays the answer for the run.
const Result<SDLFunctions>& sdlFunctions() {
  static const Result<SDLFunctions> loaded = loadSDL();
  return loaded;
}

// For code that runs only once SDL is loaded: an open context or device, or SDL itself.
const SDLFunctions& sdl() { return *sdlFunctions(); }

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
  const char* driver = sdl().GetCurrentAudioDriver();
  log::line(strfmt("velk-zuzo: %s %s: %s", driver != nullptr ? driver : "sdl", roleOfThisThread(),
                   message != nullptr ? message : ""));
}

Error sdlError() {
  const char* text = sdl().GetError();
  return Error(text != nullptr && *text != '\0' ? text : "unknown audio error");
}

}  // namespace

CallerScope::~CallerScope() {
  if (sdlLoaded) sdl().TLSCleanup();
}

std::unique_lock<std::mutex> lockAudioLibrary() { return std::unique_lock<std::mutex>(audioLibraryMutex()); }

Result<AudioContext> AudioContext::Open(const char* role) {
  if (auto& loaded = sdlFunctions(); !loaded) return fail(loaded.error());
  RoleScope scope(role);
  auto lock = lockAudioLibrary();
  static std::once_flag logOnce;
  std::call_once(logOnce, [] {
    sdl().LogSetOutputFunction(logFromSDL, nullptr);
    sdl().LogSetPriority(SDL_LOG_CATEGORY_AUDIO, SDL_LOG_PRIORITY_INFO);
    // The name the sound server's mixer shows (the environment still wins).
    sdl().SetHint(SDL_HINT_AUDIO_DEVICE_APP_NAME, "velk-zuzo");
  });
  if (sdl().InitSubSystem(SDL_INIT_AUDIO) != 0) return fail(sdlError());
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
  sdl().QuitSubSystem(SDL_INIT_AUDIO);
  role_ = nullptr;
}

std::string AudioContext::driverName() const {
  if (!sdlLoaded) return "";
  const char* name = sdl().GetCurrentAudioDriver();
  return name != nullptr ? name : "";
}

Result<AudioDevice> AudioDevice::Open(const DeviceSpec& spec, const char* role) {
  // SDL's own fields are narrower than a WAV header's; refuse what it cannot take
  // rather than let the values wrap.
  if (spec.channels == 0 || spec.channels > 255) return fail(strfmt("unsupported channel count %d", spec.channels));
  if (spec.sampleRate == 0 || spec.sampleRate > static_cast<std::uint32_t>(INT_MAX)) {
    return fail(strfmt("unsupported sample rate %d Hz", spec.sampleRate));
  }
  if (auto& loaded = sdlFunctions(); !loaded) return fail(loaded.error());
  SDL_AudioSpec want{};
  want.freq = static_cast<int>(spec.sampleRate);
  want.format = AUDIO_S16LSB;
  want.channels = static_cast<Uint8>(spec.channels);
  want.samples = spec.periodFrames;
  want.callback = spec.callback;
  want.userdata = spec.userdata;
  SDL_AudioSpec have{};

  RoleScope scope(role);
  auto lock = lockAudioLibrary();
  // No allowed changes: SDL converts between this format and the hardware's.
  SDL_AudioDeviceID id = sdl().OpenAudioDevice(nullptr, spec.capture ? 1 : 0, &want, &have, 0);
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
  sdl().PauseAudioDevice(id_, 1);
}

void AudioDevice::reset() {
  if (id_ == 0) return;
  RoleScope scope(role_);
  sdl().PauseAudioDevice(id_, 1);
  auto lock = lockAudioLibrary();
  sdl().CloseAudioDevice(id_);
  id_ = 0;
}

Status AudioDevice::start(std::uint32_t id) {
  sdl().PauseAudioDevice(id, 0);
  if (sdl().GetAudioDeviceStatus(id) != SDL_AUDIO_PLAYING) {
    return fail(strfmt("audio device %d did not start", id));
  }
  return {};
}

}  // namespace velk::audio
