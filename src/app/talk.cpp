#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "app/app.hpp"
#include "base/log.hpp"

namespace velk::app {

namespace {

// The pause that ends an utterance, as Preferences allow it.
constexpr int kMinPauseMs = 400;
constexpr int kMaxPauseMs = 2000;
constexpr const char* kNoUtterance = "nothing heard to transcribe";

}  // namespace

Status App::StartTalk(int pauseMs) {
  if (auto r = ready(); !r) return fail(r.error());
  {
    // Talk mode and dictation share the microphone: talk takes it.
    std::lock_guard lock(speechMu_);
    capture_.Cancel();
  }
  {
    std::lock_guard lock(utteranceMu_);
    utterance_.clear();
  }
  audio::EndpointSettings settings;
  settings.pause = std::chrono::milliseconds(std::clamp(pauseMs, kMinPauseMs, kMaxPauseMs));
  return talk_.Start(settings, [this](audio::ListenEvent&& e) { onHeard(std::move(e)); });
}

Status App::StopTalk() {
  talk_.Stop();
  std::lock_guard lock(utteranceMu_);
  utterance_.clear();
  return {};
}

Result<SpeechTranscriptResult> App::TranscribeUtterance() {
  auto r = ready();
  if (!r) return fail(r.error());
  std::string wav;
  {
    std::lock_guard lock(utteranceMu_);
    wav.swap(utterance_);
  }
  if (wav.empty()) return fail(kNoUtterance);
  return transcribe(*r, wav);
}

void App::onHeard(audio::ListenEvent&& e) {
  using Kind = audio::ListenEvent::Kind;
  switch (e.kind) {
    case Kind::Level:
      emit("velk:talk", {{"state", "level"}, {"level", std::round(e.level * 100) / 100}});
      return;
    case Kind::SpeechStarted:
      // Stopped here rather than by the page: the read-aloud ends within a frame or two
      // of the onset, whatever the page is doing.
      if (e.overPlayback) {
        CancelSpeech();
        log::line("velk-zuzo: talk interrupted the read-aloud");
      }
      emit("velk:talk", {{"state", "hearing"}, {"interrupted", e.overPlayback}});
      return;
    case Kind::Utterance:
      {
        std::lock_guard lock(utteranceMu_);
        utterance_ = std::move(e.wav);
      }
      emit("velk:talk", {{"state", "utterance"}});
      return;
    case Kind::Dropped:
      emit("velk:talk", {{"state", "dropped"}});
      return;
    case Kind::Failed:
      log::linef("velk-zuzo: talk stopped: %s", e.error);
      emit("velk:talk", {{"state", "error"}, {"message", e.error}});
      return;
  }
}

}  // namespace velk::app
