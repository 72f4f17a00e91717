#include "brainclient/speech.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/strings.hpp"
#include "brainclient/escape.hpp"
#include "brainclient/multipart.hpp"

namespace velk::brainclient {

using types::detail::beginRecord;

namespace {

template <class J>
void encode(J& j, const SpeechModalityConfig& v) {
  j = J::object();
  j["available"] = v.Available;
  json::putNonEmpty(j, "model", v.Model);
}

template <class J>
void decode(const J& j, SpeechModalityConfig& v) {
  if (!beginRecord(j, "SpeechModalityConfig")) return;
  json::get(j, "available", v.Available);
  json::get(j, "model", v.Model);
}

template <class J>
void encode(J& j, const SpeechVoiceOption& v) {
  j = J::object();
  j["id"] = v.ID;
  json::putNonEmpty(j, "label", v.Label);
  json::putNonEmpty(j, "gender", v.Gender);
  json::putNonEmpty(j, "language", v.Language);
}

template <class J>
void decode(const J& j, SpeechVoiceOption& v) {
  if (!beginRecord(j, "SpeechVoiceOption")) return;
  json::get(j, "id", v.ID);
  json::get(j, "label", v.Label);
  json::get(j, "gender", v.Gender);
  json::get(j, "language", v.Language);
}

template <class J>
void encode(J& j, const SpeechTTSConfig& v) {
  j = J::object();
  j["available"] = v.Available;
  json::putNonEmpty(j, "model", v.Model);
  json::putNonEmpty(j, "default_voice", v.DefaultVoice);
  json::putNonEmpty(j, "voices", v.Voices);
}

template <class J>
void decode(const J& j, SpeechTTSConfig& v) {
  if (!beginRecord(j, "SpeechTTSConfig")) return;
  json::get(j, "available", v.Available);
  json::get(j, "model", v.Model);
  json::get(j, "default_voice", v.DefaultVoice);
  json::get(j, "voices", v.Voices);
}

template <class J>
void encode(J& j, const SpeechLimits& v) {
  j = J::object();
  j["max_audio_bytes"] = v.MaxAudioBytes;
  j["max_text_chars"] = v.MaxTextChars;
}

template <class J>
void decode(const J& j, SpeechLimits& v) {
  if (!beginRecord(j, "SpeechLimits")) return;
  json::get(j, "max_audio_bytes", v.MaxAudioBytes);
  json::get(j, "max_text_chars", v.MaxTextChars);
}

template <class J>
void encode(J& j, const SpeechConfigResponse& v) {
  j = J::object();
  j["stt"] = v.STT;
  j["tts"] = v.TTS;
  j["limits"] = v.Limits;
}

template <class J>
void decode(const J& j, SpeechConfigResponse& v) {
  if (!beginRecord(j, "SpeechConfigResponse")) return;
  json::get(j, "stt", v.STT);
  json::get(j, "tts", v.TTS);
  json::get(j, "limits", v.Limits);
}

template <class J>
void encode(J& j, const SpeechTranscript& v) {
  j = J::object();
  j["text"] = v.Text;
  json::putNonEmpty(j, "language", v.Language);
  json::putNonEmpty(j, "duration_ms", v.DurationMs);
  json::putNonEmpty(j, "model", v.Model);
}

template <class J>
void decode(const J& j, SpeechTranscript& v) {
  if (!beginRecord(j, "SpeechTranscript")) return;
  json::get(j, "text", v.Text);
  json::get(j, "language", v.Language);
  json::get(j, "duration_ms", v.DurationMs);
  json::get(j, "model", v.Model);
}

template <class J>
void encode(J& j, const SpeechSpeakPart& v) {
  j = J::object();
  j["id"] = v.ID;
  j["index"] = v.Index;
}

template <class J>
void decode(const J& j, SpeechSpeakPart& v) {
  if (!beginRecord(j, "SpeechSpeakPart")) return;
  json::get(j, "id", v.ID);
  json::get(j, "index", v.Index);
}

template <class J>
void encode(J& j, const SpeechSpeakJob& v) {
  j = J::object();
  json::putNonEmpty(j, "job_id", v.JobID);
  types::detail::putList(j, "parts", v.Parts);
}

template <class J>
void decode(const J& j, SpeechSpeakJob& v) {
  if (!beginRecord(j, "SpeechSpeakJob")) return;
  json::get(j, "job_id", v.JobID);
  json::get(j, "parts", v.Parts);
}

// The outcome of one part's wait, handed from the background wait to the caller's
// thread. The wait fills it exactly once and never blocks doing so.
struct Mailbox {
  std::mutex mu;  // guards result
  std::condition_variable cv;
  std::optional<Result<SpeechPartAudio>> result;

  void put(Result<SpeechPartAudio> r) {
    {
      std::lock_guard lock(mu);
      result = std::move(r);
    }
    cv.notify_all();
  }
};

}  // namespace

VELK_TYPES_JSON_DEFINE(SpeechModalityConfig)
VELK_TYPES_JSON_DEFINE(SpeechVoiceOption)
VELK_TYPES_JSON_DEFINE(SpeechTTSConfig)
VELK_TYPES_JSON_DEFINE(SpeechLimits)
VELK_TYPES_JSON_DEFINE(SpeechConfigResponse)
VELK_TYPES_JSON_DEFINE(SpeechTranscript)
VELK_TYPES_JSON_DEFINE(SpeechSpeakPart)
VELK_TYPES_JSON_DEFINE(SpeechSpeakJob)

Result<SpeechConfigResponse> Transport::SpeechConfig(const Context& ctx) const {
  SpeechConfigResponse out;
  if (auto st = Do(ctx, "GET", "/api/speech/config", std::nullopt, Into(out)); !st) return fail(st.error());
  return out;
}

Result<SpeechTranscript> Transport::Transcribe(const Context& ctx, std::string_view audio, std::string_view filename,
                                               std::string_view language) const {
  if (audio.empty()) return fail("brainclient: empty audio");
  MultipartWriter mw;
  mw.WriteFile("file", filename.empty() ? "audio.bin" : filename, audio);
  if (!language.empty()) mw.WriteField("language", language);
  mw.Close();

  httpclient::Request req;
  req.Ctx = ctx;
  req.Method = "POST";
  req.URL = BaseURL + "/api/speech/transcribe";
  req.Header.set("Content-Type", mw.FormDataContentType());
  req.Header.set("Accept", "application/json");
  req.Body = std::move(mw.body());

  SpeechTranscript out;
  if (auto st = DoRequest(std::move(req), Into(out)); !st) return fail(st.error());
  return out;
}

Result<SpeechSpeakJob> Transport::Speak(const Context& ctx, std::string_view text, std::string_view voice,
                                        std::string_view format) const {
  auto trimmed = trimSpace(text);
  if (trimmed.empty()) return fail("brainclient: empty text");
  json::Ordered body = json::Ordered::object();
  body["text"] = std::string(trimmed);
  if (!voice.empty()) body["voice"] = std::string(voice);
  if (!format.empty()) body["format"] = std::string(format);

  auto req = newRequest(ctx, "POST", "/api/speech/speak", body);
  if (!req) return fail(req.error());
  SpeechSpeakJob job;
  if (auto st = DoRequest(std::move(*req), Into(job)); !st) return fail(st.error());
  if (job.Parts.empty()) return fail("brainclient: speak returned no parts");
  return job;
}

Result<std::optional<SpeechPartAudio>> Transport::GetSpeakPart(const Context& ctx, std::string_view partID) const {
  auto id = trimSpace(partID);
  if (id.empty()) return fail("brainclient: empty part id");

  httpclient::Request req;
  req.Ctx = ctx;
  req.Method = "GET";
  req.URL = BaseURL + "/api/speech/speak/part/" + PathEscape(id);
  req.Header.set("Accept", "*/*");
  req.MaxBody = MaxSpeakPartBytes;
  auto resp = Send(std::move(req));
  if (!resp) return fail(resp.error());
  if (resp->BodyErr) return fail(wrapf(*resp->BodyErr, "brainclient: read speak part: %w", *resp->BodyErr));
  if (resp->Status == 401) return fail(ErrUnauthorized);
  if (resp->Status == 202) return std::optional<SpeechPartAudio>();
  if (resp->Status < 200 || resp->Status > 299) return fail(MakeHTTPError(resp->Status, std::move(resp->Body)));

  SpeechPartAudio audio;
  audio.Data = std::move(resp->Body);
  audio.ContentType = resp->Header.get("Content-Type");
  if (audio.ContentType.empty()) audio.ContentType = "audio/wav";
  audio.Model = resp->Header.get("X-Velk-Speech-Model");
  audio.Voice = resp->Header.get("X-Velk-Speech-Voice");
  return std::optional<SpeechPartAudio>(std::move(audio));
}

bool isTransientSpeakErr(const std::optional<Error>& err) {
  if (!err) return false;
  if (const auto* he = as<HTTPError>(*err)) {
    return he->Status == 429 || he->Status == 502 || he->Status == 503 || he->Status == 504;
  }
  if (const auto* ne = as<httpclient::NetError>(*err)) {
    if (ne->Timeout || ne->Temporary) return true;
  }
  const auto& text = err->text();
  return text.find("timeout") != std::string::npos || text.find("connection reset") != std::string::npos;
}

Result<SpeechPartAudio> Transport::waitSpeakPart(const Context& ctx, const std::string& partID,
                                                 std::chrono::milliseconds poll) const {
  int transient = 0;
  for (;;) {
    if (auto e = ctx.err()) return fail(*e);
    auto got = GetSpeakPart(ctx, partID);
    if (got && *got) return std::move(**got);
    if (got) {
      if (ctx.sleepFor(poll)) return fail(ctx.err().value_or(ErrCanceled));
      transient = 0;
      continue;
    }
    if (auto e = ctx.err()) return fail(*e);
    if (!isTransientSpeakErr(got.error()) || transient >= 5) return fail(got.error());
    ++transient;
    if (ctx.sleepFor(SpeakBackoff * transient)) return fail(ctx.err().value_or(ErrCanceled));
  }
}

Status Transport::SpeakOrdered(const Context& ctx, std::string_view text, std::string_view voice,
                               std::string_view format, std::chrono::milliseconds poll,
                               const SpeakPartFunc& fn) const {
  if (!fn) return fail("brainclient: nil SpeakPartFunc");
  auto job = Speak(ctx, text, voice, format);
  if (!job) return fail(job.error());
  const int total = static_cast<int>(job->Parts.size());
  if (poll <= std::chrono::milliseconds::zero()) poll = std::chrono::milliseconds(100);

  // The waits run under a context of their own that ends when this call returns, so
  // a wait still polling after an early return stops at once; its outcome is dropped.
  auto [waitCtx, stopWaits] = Context::WithCancel(ctx);
  struct StopOnExit {
    CancelFunc& stop;
    ~StopOnExit() { stop(); }
  };

  std::jthread waiter;  // at most one background wait at a time; joined before returning
  auto start = [&, waitCtx = waitCtx](const std::string& id) {
    auto box = std::make_shared<Mailbox>();
    waiter = std::jthread([this, waitCtx, id, poll, box] { box->put(waitSpeakPart(waitCtx, id, poll)); });
    return box;
  };
  // Declared after `waiter` so that the waits are told to stop before it is joined.
  StopOnExit stopOnExit{stopWaits};

  auto box = start(job->Parts[0].ID);
  for (int i = 0; i < total; ++i) {
    Result<SpeechPartAudio> outcome = fail(Error());
    {
      // Registered before the lock is taken (the callback takes it) and dropped after
      // it is released.
      auto wake = ctx.onDone([b = box] {
        std::lock_guard l(b->mu);
        b->cv.notify_all();
      });
      std::unique_lock lock(box->mu);
      box->cv.wait(lock, [&] { return box->result.has_value() || ctx.done(); });
      if (!box->result) return fail(ctx.err().value_or(ErrCanceled));
      outcome = std::move(*box->result);
    }
    const auto& part = job->Parts[static_cast<std::size_t>(i)];
    if (!outcome) {
      return fail(wrapf(outcome.error(), "tts part %d/%d (id=%s): %w", i + 1, total, part.ID, outcome.error()));
    }
    if (i + 1 < total) {
      waiter.join();
      box = start(job->Parts[static_cast<std::size_t>(i + 1)].ID);
    }
    if (auto st = fn(i, total, *outcome); !st) {
      return fail(wrapf(st.error(), "tts play part %d/%d: %w", i + 1, total, st.error()));
    }
  }
  return {};
}

}  // namespace velk::brainclient
