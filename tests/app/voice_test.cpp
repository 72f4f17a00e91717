// Dictation and read-aloud against the fake brain service, on SDL's dummy audio driver
// (which plays and records in real time without hardware).

#include <gtest/gtest.h>

#include <future>

#include "app_fixture.hpp"
#include "base/format.hpp"

namespace velk::app {
namespace {

using namespace std::chrono_literals;
using testing::AppWorld;
using testing::eventually;
using testing::LogCapture;
using testing::RecordedRequest;
using testing::Reply;

/// A WAV file of `ms` milliseconds of a quiet tone, 16-bit mono at 16000 Hz.
std::string toneWAV(int ms) {
  const std::uint32_t rate = 16000, frames = rate * ms / 1000, dataLen = frames * 2;
  std::string out;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
  };
  out += "RIFF";
  u32(36 + dataLen);
  out += "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(rate);
  u32(rate * 2);
  u16(2);
  u16(16);
  out += "data";
  u32(dataLen);
  for (std::uint32_t i = 0; i < frames; ++i) u16(static_cast<std::uint16_t>((i % 40) < 20 ? 600 : -600));
  return out;
}

struct VoiceTest : ::testing::Test {
  LogCapture logs;
  AppWorld w;

  // Two texts: "first" speaks two long parts, "second" one short part. Each part's
  // size tells in the log which text it belongs to.
  std::map<std::string, std::string> parts = {{"a1", toneWAV(4000)}, {"a2", toneWAV(4100)}, {"b1", toneWAV(300)}};

  void SetUp() override {
    w.writeSession("");
    w.brain.on("POST", "/api/speech/speak", [](const RecordedRequest& r) {
      auto body = nlohmann::json::parse(r.Body);
      if (body["text"] == "first") return Reply::JSON(R"({"job_id":"ja","parts":[{"id":"a1","index":0},{"id":"a2","index":1}]})");
      return Reply::JSON(R"({"job_id":"jb","parts":[{"id":"b1","index":0}]})");
    });
    for (auto& [id, wav] : parts) {
      // b1 declares no content type: it is played as WAV.
      w.brain.reply("GET", "/api/speech/speak/part/" + id, Reply{.Body = wav, .ContentType = id == "b1" ? "" : "audio/wav"});
    }
    w.start();
  }
  std::string partLine(const std::string& id, int i, int n) {
    return strfmt("velk-zuzo: tts play part %d/%d (%d bytes)", i, n, parts[id].size());
  }
  int linesWith(std::string_view needle) const { return logs.count(needle); }
};

TEST_F(VoiceTest, SecondSpeakTextSupersedesTheFirst) {
  auto first = std::async(std::launch::async, [&] { return w.app->SpeakText("  first \n", ""); });
  ASSERT_TRUE(eventually([&] { return linesWith(partLine("a1", 1, 2)) == 1; }, 5s));
  std::this_thread::sleep_for(200ms);  // a1 is playing now

  auto second = w.app->SpeakText("second", "v2");
  EXPECT_TRUE(second.has_value()) << second.error().text();
  // The first call ends quietly long before its own four-second parts could have played.
  ASSERT_EQ(first.wait_for(2s), std::future_status::ready);
  auto firstResult = first.get();
  EXPECT_TRUE(firstResult.has_value()) << firstResult.error().text();

  EXPECT_EQ(linesWith("velk-zuzo: tts speak ordered (5 runes)"), 1);  // trimmed
  EXPECT_EQ(linesWith("velk-zuzo: tts speak ordered (6 runes)"), 1);
  EXPECT_EQ(linesWith(partLine("b1", 1, 1)), 1);
  EXPECT_EQ(linesWith(partLine("a2", 2, 2)), 0);  // nothing of the first text after the second began
  EXPECT_EQ(linesWith("tts speak stopped"), 0);
  for (auto& r : w.brain.requests()) {
    if (r.Path == "/api/speech/speak" && r.Body.find("second") != std::string::npos) {
      EXPECT_EQ(nlohmann::json::parse(r.Body).value("voice", ""), "v2");
      EXPECT_EQ(nlohmann::json::parse(r.Body).value("format", ""), "wav");
    }
  }
}

TEST_F(VoiceTest, CancelSpeechEndsTheReadAloud) {
  EXPECT_TRUE(w.app->CancelSpeech());  // nothing playing: no effect
  auto first = std::async(std::launch::async, [&] { return w.app->SpeakText("first", ""); });
  ASSERT_TRUE(eventually([&] { return linesWith(partLine("a1", 1, 2)) == 1; }, 5s));
  EXPECT_TRUE(w.app->CancelSpeech());
  ASSERT_EQ(first.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(first.get().has_value());
  EXPECT_EQ(linesWith(partLine("a2", 2, 2)), 0);
  EXPECT_EQ(linesWith("tts speak stopped"), 0);
}

// The deadline keeps further parts from starting but lets the one playing finish;
// only a cancel cuts a part short.
TEST_F(VoiceTest, DeadlineLetsThePlayingPartFinish) {
  w.app->speakTimeout = 1s;
  auto first = std::async(std::launch::async, [&] { return w.app->SpeakText("first", ""); });
  ASSERT_TRUE(eventually([&] { return linesWith(partLine("a1", 1, 2)) == 1; }, 5s));
  EXPECT_EQ(first.wait_for(1500ms), std::future_status::timeout);  // past the deadline, a1 (4 s) plays on
  ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(first.get().has_value());
  EXPECT_EQ(linesWith(partLine("a2", 2, 2)), 0);
  EXPECT_EQ(linesWith("tts speak stopped"), 0);
}

TEST_F(VoiceTest, WhiteSpaceOnlyTextLeavesTheRunningReadAloudAlone) {
  auto first = std::async(std::launch::async, [&] { return w.app->SpeakText("first", ""); });
  ASSERT_TRUE(eventually([&] { return linesWith(partLine("a1", 1, 2)) == 1; }, 5s));
  std::size_t before = w.brain.count();
  for (const char* blank : {" \t\n ", "\u00a0\u3000", " \u2003\u00a0\n"}) {
    EXPECT_TRUE(w.app->SpeakText(blank, ""));
  }
  EXPECT_EQ(w.brain.count(), before);
  EXPECT_EQ(first.wait_for(300ms), std::future_status::timeout);  // still speaking
  EXPECT_EQ(linesWith("tts speak ordered"), 1);
  w.app->CancelSpeech();
  EXPECT_TRUE(first.get().has_value());
}

TEST_F(VoiceTest, SynthesisFailureIsLoggedAndReturned) {
  w.brain.reply("POST", "/api/speech/speak", Reply{.Status = 503, .Body = "no tts", .ContentType = "text/plain"});
  auto st = w.app->SpeakText("hello", "");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "velk-brain returned HTTP 503: no tts");
  EXPECT_EQ(linesWith("velk-zuzo: tts speak stopped: velk-brain returned HTTP 503: no tts"), 1);
}

TEST_F(VoiceTest, Dictation) {
  auto none = w.app->StopDictation();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no audio captured — hold the mic a moment longer");
  EXPECT_TRUE(w.app->CancelDictation());

  w.brain.reply("POST", "/api/speech/transcribe",
                Reply::JSON(R"({"text":"hello there","language":"en","duration_ms":400,"model":"whisper"})"));
  ASSERT_TRUE(w.app->StartDictation());
  ASSERT_TRUE(w.app->StartDictation());  // starts afresh
  std::this_thread::sleep_for(400ms);
  auto t = w.app->StopDictation();
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(nlohmann::ordered_json(*t).dump(),
            R"({"text":"hello there","language":"en","duration_ms":400,"model":"whisper"})");
  auto req = w.brain.last();
  EXPECT_EQ(req.Path, "/api/speech/transcribe");
  ASSERT_EQ(req.Parts.size(), 1u);  // no language hint
  EXPECT_EQ(req.Parts[0].Filename, "audio.wav");
  EXPECT_EQ(req.Parts[0].Content.substr(0, 4), "RIFF");

  // A recording that was cancelled leaves nothing to stop.
  ASSERT_TRUE(w.app->StartDictation());
  EXPECT_TRUE(w.app->CancelDictation());
  EXPECT_FALSE(w.app->StopDictation());
}

TEST_F(VoiceTest, SpeechConfig) {
  w.brain.reply("GET", "/api/speech/config",
                Reply::JSON(R"({"stt":{"available":true},"tts":{"available":true,"default_voice":"v1","voices":[{"id":"v1"},{"id":"v1","label":"Nova"}]},"limits":{"max_audio_bytes":5,"max_text_chars":0}})"));
  auto c = w.app->GetSpeechConfig();
  ASSERT_TRUE(c) << c.error().text();
  EXPECT_EQ(nlohmann::ordered_json(*c).dump(),
            R"({"stt_available":true,"tts_available":true,"default_voice":"v1","default_voice_label":"Nova","max_audio_bytes":5})");
}

}  // namespace
}  // namespace velk::app
