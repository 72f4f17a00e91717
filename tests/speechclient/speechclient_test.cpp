/*
 * Tests the speech client against a fake brain service: config decoding, multipart transcription,
 * the speak request body, how each reply to a part fetch maps to a result, which errors count as
 * transient, and the ordered playback loop with its polling, back-off, look-ahead, error naming
 * and cancellation. Each fixture test gets its own FakeBrain and a Client aimed at it, with a
 * fixed bearer "tok" and a 20ms back-off step. Small helpers build canned replies and pick out the
 * recorded requests for one part, so the gaps between them can be timed.
 */
#include <gtest/gtest.h>

#include <thread>

#include "speechclient/speechclient.hpp"
#include "support/fake_brain.hpp"
#include "support/scratch.hpp"

namespace velk::speechclient {
namespace {

using brainclient::ErrUnauthorized;
using brainclient::HTTPError;
using brainclient::MakeHTTPError;
using testing::eventually;
using testing::FakeBrain;
using testing::RecordedRequest;
using testing::Reply;
using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

// Tests pass the part id as the body, so the played data shows which part was delivered and in
// what order.
Reply audio(std::string bytes = "RIFFdata") {
  return Reply{.Body = std::move(bytes), .ContentType = "audio/mpeg",
               .Headers = {{"X-Velk-Speech-Model", "tts-1"}, {"X-Velk-Speech-Voice", "nova"}}};
}
// A 202 with no content type means the part is not ready yet; GetSpeakPart answers it with an
// empty optional rather than an error.
Reply notReady() { return Reply{.Status = 202, .ContentType = ""}; }
// The 503 is the reply the ordered loop backs off on, waiting longer after each one in a row.
Reply busy() { return Reply{.Status = 503, .Body = "busy", .ContentType = "text/plain"}; }

// Builds a speak reply whose indices follow argument order; for example, job({"p1","p2"}) gives
// {"job_id":"j","parts":[{"id":"p1","index":0},{"id":"p2","index":1}]}.
std::string job(std::initializer_list<const char*> ids) {
  std::string parts;
  int i = 0;
  // The comma goes in only once parts holds something, so the first entry has none.
  for (const char* id : ids) parts += std::string(parts.empty() ? "" : ",") + R"({"id":")" + id + R"(","index":)" + std::to_string(i++) + "}";
  return R"({"job_id":"j","parts":[)" + parts + "]}";
}

struct SpeechTest : ::testing::Test {
  FakeBrain brain;
  // SpeakBackoff is the step: the wait after the nth 503 in a row is n times 20ms, as
  // PartRetriesAndBackoff checks.
  Client client{.Transport = {.BaseURL = brain.url(),
                              .Auth = brainclient::BearerAuthorizer(
                                  std::make_shared<oauth2::StaticTokenSource>(oauth2::Token{.AccessToken = "tok"})),
                              .HTTP = std::make_shared<httpclient::HTTPClient>(10s)},
                .SpeakBackoff = 20ms};

  // Matches the exact part path, so the speak POST and other parts' fetches are left out.
  std::vector<RecordedRequest> partRequests(const std::string& id) {
    std::vector<RecordedRequest> out;
    for (auto& r : brain.requests()) {
      if (r.Path == "/api/speech/speak/part/" + id) out.push_back(r);
    }
    return out;
  }
  // Measured from the times the fake service recorded each request, not from when the client sent
  // it.
  static ms gap(const RecordedRequest& a, const RecordedRequest& b) { return std::chrono::duration_cast<ms>(b.At - a.At); }
};

TEST_F(SpeechTest, ConfigDecodes) {
  brain.reply("GET", "/api/speech/config",
              Reply::JSON(R"({"stt":{"available":true,"model":"whisper"},"tts":{"available":true,"default_voice":"nova",)"
                          R"("voices":[{"id":"nova","label":"Nova"}]},"limits":{"max_audio_bytes":1000,"max_text_chars":50}})"));
  auto cfg = client.SpeechConfig(Context::Background());
  ASSERT_TRUE(cfg) << cfg.error().text();
  EXPECT_TRUE(cfg->STT.Available);
  EXPECT_EQ(cfg->TTS.Voices.at(0).Label, "Nova");
  EXPECT_EQ(cfg->Limits.MaxTextChars, 50);
  EXPECT_EQ(brain.last().header1("Accept"), "application/json");
}

TEST_F(SpeechTest, TranscribeMultipart) {
  brain.reply("POST", "/api/speech/transcribe", Reply::JSON(R"({"text":"hello","duration_ms":1200})"));

  // Empty audio is refused before any request, which the zero count proves.
  auto empty = client.Transcribe(Context::Background(), "", "a.wav", "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "brainclient: empty audio");
  EXPECT_EQ(brain.count(), 0u);

  // The length 6 keeps the bytes after the embedded NUL. An empty filename falls back to
  // "audio.bin" with an octet-stream type, and an empty language adds no form field.
  auto t = client.Transcribe(Context::Background(), std::string("RIFF\0\x01", 6), "", "");
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->Text, "hello");
  EXPECT_EQ(t->DurationMs, 1200);
  auto req = brain.last();
  EXPECT_TRUE(req.header1("Content-Type").starts_with("multipart/form-data; boundary=")) << req.header1("Content-Type");
  EXPECT_EQ(req.header1("Accept"), "application/json");
  EXPECT_EQ(req.header1("Authorization"), "Bearer tok");
  ASSERT_EQ(req.Parts.size(), 1u);  // no language field
  EXPECT_EQ(req.Parts[0].Name, "file");
  EXPECT_EQ(req.Parts[0].Filename, "audio.bin");
  EXPECT_EQ(req.Parts[0].ContentType, "application/octet-stream");
  EXPECT_EQ(req.Parts[0].Content, std::string("RIFF\0\x01", 6));

  // A given filename is kept, and a language adds a second, file-less part named "language".
  ASSERT_TRUE(client.Transcribe(Context::Background(), "x", "take1.wav", "de"));
  auto parts = brain.last().Parts;
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].Filename, "take1.wav");
  EXPECT_EQ(parts[1].Name, "language");
  EXPECT_EQ(parts[1].Filename, "");
  EXPECT_EQ(parts[1].Content, "de");
}

TEST_F(SpeechTest, SpeakBodyAndErrors) {
  brain.replies("POST", "/api/speech/speak", {Reply::JSON(job({"p1"})), Reply::JSON(R"({"job_id":"j","parts":[]})")});

  // Text of whitespace alone is refused locally, with no request sent.
  auto blank = client.Speak(Context::Background(), "  \n\t ", "", "wav");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text(), "brainclient: empty text");
  EXPECT_EQ(brain.count(), 0u);

  // The text is trimmed before sending; the empty voice is left out of the body while the format
  // is kept.
  auto j = client.Speak(Context::Background(), "  Hello there\n", "", "wav");
  ASSERT_TRUE(j) << j.error().text();
  EXPECT_EQ(j->Parts.at(0).ID, "p1");
  auto req = brain.last();
  EXPECT_EQ(req.Body, R"({"text":"Hello there","format":"wav"})");
  EXPECT_EQ(req.header1("Content-Type"), "application/json");
  EXPECT_EQ(req.header1("Accept"), "application/json");

  // This takes the second queued reply, whose empty parts list is an error; the empty format is
  // left out of the body.
  auto none = client.Speak(Context::Background(), "Hi", "nova", "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "brainclient: speak returned no parts");
  EXPECT_EQ(brain.last().Body, R"({"text":"Hi","voice":"nova"})");
}

TEST_F(SpeechTest, GetSpeakPartReplies) {
  brain.reply("GET", "/api/speech/speak/part/ok", audio());
  brain.reply("GET", "/api/speech/speak/part/bare", Reply{.Body = "wav", .ContentType = ""});
  brain.reply("GET", "/api/speech/speak/part/wait", notReady());
  brain.reply("GET", "/api/speech/speak/part/denied", Reply{.Status = 401, .Body = "no", .ContentType = "text/plain"});
  brain.reply("GET", "/api/speech/speak/part/gone", Reply{.Status = 404, .Body = "gone", .ContentType = "text/plain"});
  // A body 4096 bytes over MaxSpeakPartBytes is cut to the cap rather than refused, as the size
  // check further down shows.
  brain.reply("GET", "/api/speech/speak/part/huge", Reply{.Body = std::string(MaxSpeakPartBytes + 4096, 'z')});
  auto ctx = Context::Background();

  // The id is trimmed, so " ok " fetches the "ok" part.
  auto ok = client.GetSpeakPart(ctx, " ok ");
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ((*ok)->Data, "RIFFdata");
  EXPECT_EQ((*ok)->ContentType, "audio/mpeg");
  EXPECT_EQ((*ok)->Model, "tts-1");
  EXPECT_EQ((*ok)->Voice, "nova");
  EXPECT_EQ(brain.last().header1("Accept"), "*/*");

  auto bare = client.GetSpeakPart(ctx, "bare");
  ASSERT_TRUE(bare && *bare);
  // With no content type the audio is taken as audio/wav; with no model header the model is empty.
  EXPECT_EQ((*bare)->ContentType, "audio/wav");
  EXPECT_EQ((*bare)->Model, "");

  auto wait = client.GetSpeakPart(ctx, "wait");
  ASSERT_TRUE(wait);
  // Success with no value is how a 202 shows up to the caller.
  EXPECT_FALSE(wait->has_value());

  auto denied = client.GetSpeakPart(ctx, "denied");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().text(), "velk-brain: unauthorized");
  EXPECT_TRUE(is(denied.error(), ErrUnauthorized));

  auto gone = client.GetSpeakPart(ctx, "gone");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "velk-brain returned HTTP 404: gone");

  auto huge = client.GetSpeakPart(ctx, "huge");
  ASSERT_TRUE(huge && *huge) << (huge ? "" : huge.error().text());
  EXPECT_EQ((*huge)->Data.size(), MaxSpeakPartBytes);

  auto blank = client.GetSpeakPart(ctx, " \t");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text(), "brainclient: empty part id");

  (void)client.GetSpeakPart(ctx, "a/b?c");
  EXPECT_EQ(brain.last().Target, "/api/speech/speak/part/a%2Fb%3Fc");
}

// 502, 503, 504 and 429 are transient even when wrapped, 500 is not even with "timeout" in its
// text, and network errors count when flagged as timeout or temporary. Plain text counts only when
// it holds lowercase "timeout" or "connection reset"; "Timeout" does not.
TEST(SpeechErrors, Transient) {
  struct Case {
    const char* name;
    std::optional<Error> err;
    bool want;
  } cases[] = {
      {"none", std::nullopt, false},
      {"503", MakeHTTPError(503, "x"), true},
      {"429 wrapped", wrap("step", MakeHTTPError(429, "")), true},
      {"502", MakeHTTPError(502, ""), true},
      {"504", MakeHTTPError(504, ""), true},
      {"500", MakeHTTPError(500, "timeout"), false},
      {"404", MakeHTTPError(404, ""), false},
      {"net timeout", wrap("http", Error::WithPayload("boom", httpclient::NetError{.Timeout = true})), true},
      {"net temporary", Error::WithPayload("boom", httpclient::NetError{.Temporary = true}), true},
      {"timeout in text", Error("dial: i/o timeout"), true},
      {"reset in text", Error("read: connection reset by peer"), true},
      {"Timeout capitalised", Error("Timeout"), false},
      {"unauthorized", ErrUnauthorized, false},
      {"cancelled", wrap("http", ErrCanceled), false},
      {"empty part id", Error("brainclient: empty part id"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isTransientSpeakErr(c.err), c.want) << c.name;
}

// Six 503s in a row end the run, while five followed by audio are delivered. In resetByWait, the
// 202 clears the count, so the six 503s around it never make six in a row.
TEST_F(SpeechTest, PartRetriesAndBackoff) {
  std::vector<Reply> fiveBusy(5, busy());
  fiveBusy.push_back(audio());
  std::vector<Reply> sixBusy(6, busy());
  std::vector<Reply> resetByWait = {busy(), notReady(), busy(), busy(), busy(), busy(), busy(), audio()};

  struct Case {
    const char* name;
    std::vector<Reply> seq;
    std::string wantErr;  // "" = delivered
    std::size_t wantRequests;
  } cases[] = {
      {"202, 202, 200", {notReady(), notReady(), audio()}, "", 3},
      {"503 x5 then 200", fiveBusy, "", 6},
      {"503 x6", sixBusy, "tts part 1/1 (id=p): velk-brain returned HTTP 503: busy", 6},
      {"202 resets the count", resetByWait, "", 8},
      {"404 at once", {Reply{.Status = 404, .Body = "no", .ContentType = "text/plain"}},
       "tts part 1/1 (id=p): velk-brain returned HTTP 404: no", 1},
  };
  // A 30ms poll keeps it apart from the 20ms back-off step, so the gap checks can tell which wait
  // was applied.
  const ms poll = 30ms;
  for (auto& c : cases) {
    // Cleared per case so request counts and gaps cover one case only.
    brain.clear();
    brain.reply("POST", "/api/speech/speak", Reply::JSON(job({"p"})));
    brain.replies("GET", "/api/speech/speak/part/p", c.seq);
    int played = 0;
    auto st = client.SpeakOrdered(Context::Background(), "hi", "", "wav", poll, [&](int, int, const SpeechPartAudio& a) {
      ++played;
      EXPECT_EQ(a.Data, "RIFFdata");
      return Status{};
    });
    if (c.wantErr.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().text();
      EXPECT_EQ(played, 1) << c.name;
    } else {
      ASSERT_FALSE(st) << c.name;
      EXPECT_EQ(st.error().text(), c.wantErr) << c.name;
      EXPECT_EQ(played, 0) << c.name;
    }
    auto reqs = partRequests("p");
    ASSERT_EQ(reqs.size(), c.wantRequests) << c.name;
    // Each gap is at least the wait the rules call for: the poll interval after a 202,
    // the failure count times the back-off step after a 503.
    int failures = 0;
    for (std::size_t i = 1; i < reqs.size(); ++i) {
      // The wait before request i depends on the reply to request i-1; the index is clamped for
      // when a sequence runs out. For "503 x5 then 200", the waits after each 503 are 20, 40, 60,
      // 80 and 100ms. In resetByWait they are 20ms, then 30ms after the 202, then 20 to 100ms
      // again.
      auto status = c.seq[std::min(i - 1, c.seq.size() - 1)].Status;
      failures = status == 503 ? failures + 1 : 0;
      ms want = status == 503 ? client.SpeakBackoff * failures : poll;
      // 2ms of slack below and 400ms above allow for timer and scheduling jitter.
      EXPECT_GE(gap(reqs[i - 1], reqs[i]), want - 2ms) << c.name << " request " << i;
      EXPECT_LT(gap(reqs[i - 1], reqs[i]), want + 400ms) << c.name << " request " << i;
    }
  }
}

TEST_F(SpeechTest, PollIntervalZeroMeans100ms) {
  brain.reply("POST", "/api/speech/speak", Reply::JSON(job({"p"})));
  brain.replies("GET", "/api/speech/speak/part/p", {notReady(), audio()});
  // A zero poll interval is replaced by 100ms, so the one gap after the 202 must be about that
  // long.
  ASSERT_TRUE(client.SpeakOrdered(Context::Background(), "hi", "", "", 0ms, [](int, int, const SpeechPartAudio&) {
    return Status{};
  }));
  auto reqs = partRequests("p");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_GE(gap(reqs[0], reqs[1]), 98ms);
  EXPECT_LT(gap(reqs[0], reqs[1]), 600ms);
}

TEST_F(SpeechTest, OrderedDeliveryWithOnePartLookAhead) {
  // The parts are listed c, a, b with indices 0, 2, 1. Playback follows the list order c, a, b,
  // not the index values, and total is the list length.
  brain.reply("POST", "/api/speech/speak", Reply::JSON(R"({"parts":[{"id":"c","index":0},{"id":"a","index":2},{"id":"b","index":1}]})"));
  for (const char* id : {"a", "b", "c"}) brain.reply("GET", std::string("/api/speech/speak/part/") + id, audio(id));

  std::vector<std::string> played;
  auto st = client.SpeakOrdered(Context::Background(), "hi", "", "wav", 10ms,
                            [&](int i, int total, const SpeechPartAudio& a) {
                              EXPECT_EQ(total, 3);
                              EXPECT_EQ(i, static_cast<int>(played.size()));
                              // While part 0 plays, the next listed part "a" is fetched once. Even
                              // after 50ms more, "b" is not requested, so the look-ahead is a
                              // single part.
                              if (i == 0) {
                                // The next part is fetched while this one plays, and only that one.
                                EXPECT_TRUE(eventually([&] { return !partRequests("a").empty(); }));
                                EXPECT_EQ(partRequests("a").size(), 1u);
                                std::this_thread::sleep_for(50ms);
                                EXPECT_TRUE(partRequests("b").empty());
                              }
                              played.push_back(a.Data);
                              return Status{};
                            });
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(played, (std::vector<std::string>{"c", "a", "b"}));
}

// A 404 on the second part ends the run after only part 0 was played; the error names the position
// 2/3 and the id, and still carries the HTTPError.
TEST_F(SpeechTest, FailuresNameThePart) {
  brain.reply("POST", "/api/speech/speak", Reply::JSON(job({"p1", "p2", "p3"})));
  brain.reply("GET", "/api/speech/speak/part/p1", audio());
  brain.reply("GET", "/api/speech/speak/part/p2", Reply{.Status = 404, .Body = "missing", .ContentType = "text/plain"});
  brain.reply("GET", "/api/speech/speak/part/p3", audio());
  std::vector<std::pair<int, int>> calls;
  auto st = client.SpeakOrdered(Context::Background(), "hi", "", "wav", 10ms, [&](int i, int total, const SpeechPartAudio&) {
    calls.emplace_back(i, total);
    return Status{};
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "tts part 2/3 (id=p2): velk-brain returned HTTP 404: missing");
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{0, 3}}));
  ASSERT_NE(as<HTTPError>(st.error()), nullptr);

  // Repeating one id gives four parts. The callback's index is 0-based, but messages count from 1,
  // so a failure at i=1 reads "2/4".
  brain.reply("POST", "/api/speech/speak", Reply::JSON(job({"p1", "p1", "p1", "p1"})));
  st = client.SpeakOrdered(Context::Background(), "hi", "", "wav", 10ms, [&](int i, int, const SpeechPartAudio&) -> Status {
    if (i == 1) return fail("device lost");
    return {};
  });
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "tts play part 2/4: device lost");

  auto before = brain.count();
  // A null callback is refused before the speak POST, so the request count is unchanged.
  st = client.SpeakOrdered(Context::Background(), "hi", "", "wav", 10ms, nullptr);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "brainclient: nil SpeakPartFunc");
  EXPECT_EQ(brain.count(), before);
}

TEST_F(SpeechTest, CancellingEndsTheRun) {
  brain.reply("POST", "/api/speech/speak", Reply::JSON(job({"p"})));
  brain.reply("GET", "/api/speech/speak/part/p", notReady());
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Waiting for two part polls makes the cancel land while polling is under way, not before the
  // first fetch.
  std::jthread canceller([&, cancel = cancel] {
    eventually([&] { return partRequests("p").size() >= 2; });  // polling is under way
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto st = client.SpeakOrdered(ctx, "hi", "", "wav", 20ms, [](int, int, const SpeechPartAudio&) { return Status{}; });
  ASSERT_FALSE(st);
  EXPECT_TRUE(is(st.error(), ErrCanceled)) << st.error().text();
  // The part never becomes ready, so only the cancel can end the run, and it must do so quickly.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // Polling stopped with the run.
  auto n = brain.count();
  // No request arrives in the 100ms after the return, so no poll outlives the run.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(brain.count(), n);
}

}  // namespace
}  // namespace velk::speechclient
