/*
 * Calls the speech endpoints of the brain service through brainclient's transport and plays
 * synthesized text part by part. Speak creates a job whose parts the service renders. GetSpeakPart
 * fetches one part and returns nothing while the service answers 202, and waitSpeakPart polls it,
 * retrying transient failures. SpeakOrdered keeps one background thread waiting on the next part
 * while the caller's thread hands the current one to the player. Each outcome passes through a
 * Mailbox guarded by its mutex and condition variable.
 */
#include "speechclient/speechclient.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/format.hpp"
#include "base/strings.hpp"
#include "brainclient/multipart.hpp"

namespace velk::speechclient {

using brainclient::HTTPError;
using brainclient::Into;
using types::SpeechConfigResponse;
using types::SpeechSpeakJob;
using types::SpeechTranscript;

namespace {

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
    // Notified after the lock is released, so a woken reader can take the mutex at once.
    cv.notify_all();
  }
};

}  // namespace

Result<SpeechConfigResponse> Client::SpeechConfig(const Context& ctx) const {
  SpeechConfigResponse out;
  // On success the transport decodes the JSON reply into `out`; any failure comes back as its
  // error.
  if (auto st = Transport.Do(ctx, "GET", "/api/speech/config", std::nullopt, Into(out)); !st) return fail(st.error());
  return out;
}

Result<SpeechTranscript> Client::Transcribe(const Context& ctx, std::string_view audio, std::string_view filename,
                                               std::string_view language) const {
  if (audio.empty()) return fail("brainclient: empty audio");
  brainclient::MultipartWriter mw;
  // The parts are written before Close ends the multipart body, and only then is the body moved
  // into the request.
  mw.WriteFile("file", filename.empty() ? "audio.bin" : filename, audio);
  if (!language.empty()) mw.WriteField("language", language);
  mw.Close();

  httpclient::Request req;
  req.Ctx = ctx;
  req.Method = "POST";
  req.URL = Transport.BaseURL + "/api/speech/transcribe";
  req.Header.set("Content-Type", mw.FormDataContentType());
  req.Header.set("Accept", "application/json");
  req.Body = std::move(mw.body());

  SpeechTranscript out;
  if (auto st = Transport.DoRequest(std::move(req), Into(out)); !st) return fail(st.error());
  return out;
}

Result<SpeechSpeakJob> Client::Speak(const Context& ctx, std::string_view text, std::string_view voice,
                                        std::string_view format) const {
  auto trimmed = trimSpace(text);
  // Text that is only whitespace is refused before any request, and the trimmed text is what is
  // sent.
  if (trimmed.empty()) return fail("brainclient: empty text");
  json::Ordered body = json::Ordered::object();
  body["text"] = std::string(trimmed);
  if (!voice.empty()) body["voice"] = std::string(voice);
  if (!format.empty()) body["format"] = std::string(format);

  auto req = Transport.newRequest(ctx, "POST", "/api/speech/speak", body);
  if (!req) return fail(req.error());
  SpeechSpeakJob job;
  if (auto st = Transport.DoRequest(std::move(*req), Into(job)); !st) return fail(st.error());
  // A job with no parts is refused, because SpeakOrdered starts by fetching the first part.
  if (job.Parts.empty()) return fail("brainclient: speak returned no parts");
  return job;
}

Result<std::optional<SpeechPartAudio>> Client::GetSpeakPart(const Context& ctx, std::string_view partID) const {
  auto id = trimSpace(partID);
  if (id.empty()) return fail("brainclient: empty part id");

  httpclient::Request req;
  req.Ctx = ctx;
  req.Method = "GET";
  req.URL = Transport.BaseURL + "/api/speech/speak/part/" + pathEscape(id);
  req.Header.set("Accept", "*/*");
  req.MaxBody = MaxSpeakPartBytes;
  auto resp = Transport.Send(std::move(req));
  if (!resp) return fail(resp.error());
  // A failure while reading the body takes precedence over the status.
  if (resp->BodyErr) return fail(wrap("brainclient: read speak part", *resp->BodyErr));
  if (resp->Status == 401) return fail(brainclient::ErrUnauthorized);
  // 202 means the part is still being rendered: success with no audio.
  if (resp->Status == 202) return std::optional<SpeechPartAudio>();
  if (resp->Status < 200 || resp->Status > 299) return fail(brainclient::MakeHTTPError(resp->Status, std::move(resp->Body)));

  SpeechPartAudio audio;
  audio.Data = std::move(resp->Body);
  audio.ContentType = resp->Header.get("Content-Type");
  // A reply without a Content-Type is taken as WAV.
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
    // A network error that is neither a time-out nor temporary falls through to the text check
    // below.
    if (ne->Timeout || ne->Temporary) return true;
  }
  const auto& text = err->text();
  // Last resort for errors of other types: their text names a time-out or a connection reset.
  return text.find("timeout") != std::string::npos || text.find("connection reset") != std::string::npos;
}

Result<SpeechPartAudio> Client::waitSpeakPart(const Context& ctx, const std::string& partID,
                                                 std::chrono::milliseconds poll) const {
  int transient = 0;
  for (;;) {
    if (auto e = ctx.err()) return fail(*e);
    auto got = GetSpeakPart(ctx, partID);
    // Audio ends the wait. An empty success (202) sleeps one poll and resets the transient count,
    // since the service did answer.
    if (got && *got) return std::move(**got);
    if (got) {
      if (ctx.sleepFor(poll)) return fail(ctx.err().value_or(ErrCanceled));
      transient = 0;
      continue;
    }
    // The context is checked before classifying, so a cancelled or expired wait reports the
    // context's error rather than the error it caused.
    if (auto e = ctx.err()) return fail(*e);
    if (!isTransientSpeakErr(got.error()) || transient >= 5) return fail(got.error());
    ++transient;
    // Linear back-off, with the default 200 ms step: 200, 400, 600, 800 and 1000 ms. The sixth
    // consecutive transient failure is returned as it is.
    if (ctx.sleepFor(SpeakBackoff * transient)) return fail(ctx.err().value_or(ErrCanceled));
  }
}

Status Client::SpeakOrdered(const Context& ctx, std::string_view text, std::string_view voice,
                               std::string_view format, std::chrono::milliseconds poll,
                               const SpeakPartFunc& fn) const {
  if (!fn) return fail("brainclient: nil SpeakPartFunc");
  auto job = Speak(ctx, text, voice, format);
  if (!job) return fail(job.error());
  const int total = static_cast<int>(job->Parts.size());
  // Keeps the 202 loop in waitSpeakPart sleeping between requests.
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
    // The thread holds its own copies of the context, id, poll and mailbox pointer, so none of
    // them depends on this frame.
    waiter = std::jthread([this, waitCtx, id, poll, box] { box->put(waitSpeakPart(waitCtx, id, poll)); });
    return box;
  };
  // Declared after `waiter` so that the waits are told to stop before it is joined.
  StopOnExit stopOnExit{stopWaits};

  // The first part's wait starts before the loop; each later wait starts once its predecessor has
  // a result.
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
      // Woken without a result means the caller's context ended.
      if (!box->result) return fail(ctx.err().value_or(ErrCanceled));
      outcome = std::move(*box->result);
    }
    const auto& part = job->Parts[static_cast<std::size_t>(i)];
    if (!outcome) {
      // Indexes are reported from 1: a failure of the second of three parts reads "tts part 2/3
      // (id=...)".
      return fail(wrapf(outcome.error(), "tts part %d/%d (id=%s): %w", i + 1, total, part.ID, outcome.error()));
    }
    if (i + 1 < total) {
      // The previous wait has already put its result, so this join only waits for its thread to
      // exit. The next fetch then runs while fn plays the current part.
      waiter.join();
      box = start(job->Parts[static_cast<std::size_t>(i + 1)].ID);
    }
    if (auto st = fn(i, total, *outcome); !st) {
      return fail(wrapf(st.error(), "tts play part %d/%d: %w", i + 1, total, st.error()));
    }
  }
  // Every part was fetched and handed to fn in order.
  return {};
}

}  // namespace velk::speechclient
