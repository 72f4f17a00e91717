/*
 * Speech operations against the service: reporting its speech configuration, recording dictation
 * through capture_ and transcribing it, and reading text aloud part by part through player_.
 * speechMu_ guards capture_ and speakCancel_. A new SpeakText first stops the previous read-aloud
 * through speakCancel_ before it plays anything.
 */
#include "app/voice.hpp"

#include "app/app.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "base/log.hpp"
#include "base/strings.hpp"
#include "brainapi/client.hpp"

namespace velk::app {

namespace {

constexpr const char* kNoAudio = "no audio captured — hold the mic a moment longer";

}  // namespace

// The two availability flags are always written; every other key goes through putNonEmpty.
void to_json(nlohmann::ordered_json& j, const SpeechConfigStatus& v) {
  j = nlohmann::ordered_json::object();
  j["stt_available"] = v.stt_available;
  json::putNonEmpty(j, "stt_model", v.stt_model);
  j["tts_available"] = v.tts_available;
  json::putNonEmpty(j, "tts_model", v.tts_model);
  json::putNonEmpty(j, "default_voice", v.default_voice);
  json::putNonEmpty(j, "default_voice_label", v.default_voice_label);
  json::putNonEmpty(j, "max_audio_bytes", v.max_audio_bytes);
  json::putNonEmpty(j, "max_text_chars", v.max_text_chars);
}

void to_json(nlohmann::ordered_json& j, const SpeechTranscriptResult& v) {
  j = nlohmann::ordered_json::object();
  j["text"] = v.text;
  json::putNonEmpty(j, "language", v.language);
  json::putNonEmpty(j, "duration_ms", v.duration_ms);
  json::putNonEmpty(j, "model", v.model);
}

// default_voice_label stays empty when no entry with the default voice's id has a label.
SpeechConfigStatus speechConfigStatusFrom(const types::SpeechConfigResponse& c) {
  SpeechConfigStatus s;
  s.stt_available = c.STT.Available;
  s.stt_model = c.STT.Model;
  s.tts_available = c.TTS.Available;
  s.tts_model = c.TTS.Model;
  s.default_voice = c.TTS.DefaultVoice;
  // An entry for the default voice without a label is passed over: a later entry may name it.
  for (const auto& v : c.TTS.Voices) {
    if (v.ID == c.TTS.DefaultVoice && !v.Label.empty()) {
      s.default_voice_label = v.Label;
      break;
    }
  }
  s.max_audio_bytes = c.Limits.MaxAudioBytes;
  s.max_text_chars = c.Limits.MaxTextChars;
  return s;
}

Result<SpeechConfigStatus> App::GetSpeechConfig() {
  auto r = ready();
  if (!r) return fail(r.error());
  auto cfg = r->brain->SpeechConfig(r->ctx);
  if (!cfg) return fail(cfg.error());
  return speechConfigStatusFrom(*cfg);
}

Status App::StartDictation() {
  if (auto r = ready(); !r) return fail(r.error());
  std::lock_guard lock(speechMu_);
  // Starting again while recording cancels the current capture, so its audio is discarded rather
  // than transcribed.
  if (capture_.Recording()) capture_.Cancel();
  return capture_.Start();
}

Result<SpeechTranscriptResult> App::StopDictation() {
  auto r = ready();
  if (!r) return fail(r.error());
  std::string wav;
  {
    std::lock_guard lock(speechMu_);
    auto rec = capture_.Stop();
    if (!rec) return fail(rec.error());
    wav = std::move(*rec);
  }
  // Stopping before any audio was captured gives kNoAudio rather than a call to the service.
  if (wav.empty()) return fail(kNoAudio);
  // Outside speechMu_: a new dictation may start while this one is transcribed.
  return transcribe(*r, wav);
}

Result<SpeechTranscriptResult> App::transcribe(const Ready& r, const std::string& wav) {
  // cancel runs right after the call, so the deadline's context ends whether the transcription
  // succeeded or failed.
  auto [ctx, cancel] = Context::WithTimeout(r.ctx, kTranscribeTimeout);
  auto t = r.brain->Transcribe(ctx, wav, "audio.wav", "");
  cancel();
  if (!t) return fail(t.error());
  return SpeechTranscriptResult{t->Text, t->Language, t->DurationMs, t->Model};
}

Status App::CancelDictation() {
  std::lock_guard lock(speechMu_);
  capture_.Cancel();
  return {};
}

Status App::SpeakText(const std::string& text, const std::string& voice) {
  auto r = ready();
  if (!r) return fail(r.error());
  std::string trimmed(trimSpace(text));
  // Text that is only whitespace ends here as a success, without stopping a read-aloud that is
  // already playing.
  if (trimmed.empty()) return {};

  // Stopping (CancelSpeech, a newer SpeakText) ends the part that is playing; the
  // deadline only keeps further parts from starting, so the player follows `stopCtx`.
  auto [stopCtx, stop] = Context::WithCancel(r->ctx);
  // speakCtx is a child of stopCtx, so stop ends both, while the deadline ends only speakCtx.
  auto [speakCtx, cancel] = Context::WithTimeout(stopCtx, speakTimeout);
  const Context ctx = speakCtx;
  const Context playCtx = stopCtx;
  {
    std::lock_guard lock(speechMu_);
    if (speakCancel_) speakCancel_();
    speakCancel_ = stop;
  }
  player_.Cancel();  // the earlier read-aloud's audio ends now, not at its next part

  log::linef("velk-zuzo: tts speak ordered (%d runes)", runeCount(trimmed));
  // Captures the contexts by reference; this is valid because SpeakOrdered calls it before
  // returning. The part index is zero-based, so the log shows i + 1.
  auto play = [this, &ctx, &playCtx](int i, int n, const speechclient::SpeechPartAudio& part) -> Status {
    if (auto err = ctx.err()) return fail(*err);
    log::linef("velk-zuzo: tts play part %d/%d (%d bytes)", i + 1, n, part.Data.size());
    auto st = player_.Play(part.Data, part.ContentType.empty() ? "audio/wav" : part.ContentType, playCtx);
    if (!st) return fail(wrap("play", st.error()));
    return {};
  };
  auto st = r->brain->SpeakOrdered(ctx, trimmed, voice, "wav", kSpeakPoll, play);
  // Read before cancel(), which would itself mark ctx done. This way a real failure is told apart
  // from being superseded, cancelled or timed out.
  bool ended = ctx.done();
  cancel();
  stop();
  if (!st && !ended) {
    log::linef("velk-zuzo: tts speak stopped: %v", st.error());
    return st;
  }
  // Superseded, cancelled or past its deadline: the read-aloud simply ends.
  return {};
}

Status App::CancelSpeech() {
  {
    std::lock_guard lock(speechMu_);
    // Cleared after it is called, so a second CancelSpeech does not call it again; the player is
    // cancelled outside the lock.
    if (speakCancel_) {
      speakCancel_();
      speakCancel_ = nullptr;
    }
  }
  player_.Cancel();
  return {};
}

}  // namespace velk::app
