#include "audio/play.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/duration.hpp"
#include "audio/wav.hpp"
#include "fixtures.hpp"
#include "support/logcapture.hpp"

namespace velk::audio {
namespace {

using namespace velk::audio::testing;
using namespace std::chrono_literals;

// Playback through SDL's disk driver, which writes what the device is handed to a file;
// without a delay it asks for the next period at once.
class PlayTest : public ::testing::Test {
 protected:
  std::string played() const { return readFile(dir / "speaker.raw"); }

  TempDir dir;
  ScopedEnv driver{"SDL_AUDIODRIVER", "disk"};
  ScopedEnv output{"SDL_DISKAUDIOFILE", dir / "speaker.raw"};
  ScopedEnv delay{"SDL_DISKAUDIODELAY", "0"};
  velk::testing::LogCapture logs;
};

// The device gets the samples, then only silence. Before them it may get a few
// periods of silence: SDL plays silence while the device is opened but not started.
void expectPlayed(const std::string& out, std::string_view pcm) {
  const std::size_t heard = out.find_first_not_of('\0');
  const std::size_t leading = pcm.find_first_not_of('\0');
  ASSERT_NE(heard, std::string::npos) << "only silence was played";
  ASSERT_NE(leading, std::string::npos);
  ASSERT_GE(heard, leading);
  const std::size_t start = heard - leading;
  ASSERT_GE(out.size() - start, pcm.size());
  EXPECT_TRUE(std::string_view(out).substr(start, pcm.size()) == pcm) << "the device was not handed the samples";
  EXPECT_EQ(out.find_first_not_of('\0', start + pcm.size()), std::string::npos) << "silence expected after the samples";
}

TEST_F(PlayTest, HandsTheDecodedSamplesToTheDevice) {
  const std::string pcm = tonePCM(5513, 2);  // 0.25 s at 22050 Hz; not a whole period
  const std::string wav = encodeWAV(pcm, 22050, 2, 16);
  Player p;
  auto st = p.Play(wav, "audio/wav");
  ASSERT_TRUE(st) << st.error().text();
  expectPlayed(played(), pcm);
  EXPECT_FALSE(p.Playing());
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "the audio subsystem was not released";
  const auto lines = linesWith(logs.messages(), "tts play");
  ASSERT_EQ(lines.size(), 1u) << logs.all();
  EXPECT_EQ(lines[0], "velk-zuzo: tts play via disk (" + std::to_string(wav.size()) + " bytes in, " +
                          std::to_string(pcm.size()) + " pcm, 22050 Hz, 2 ch, audio/wav)");
  EXPECT_TRUE(logs.contains("velk-zuzo: disk play: ")) << logs.all();
}

TEST_F(PlayTest, PlaysMP3AsMpg123DecodesIt) {
  const std::string mp3 = encodeMP3(dir, tonePCM(6000, 1), 1, "24", true);
  ASSERT_FALSE(mp3.empty()) << "lame failed";
  const std::string want = referenceDecode(dir, mp3);
  ASSERT_FALSE(want.empty()) << "mpg123 failed";
  Player p;
  auto st = p.Play(mp3, "audio/mpeg");
  ASSERT_TRUE(st) << st.error().text();
  expectPlayed(played(), want);
  EXPECT_TRUE(logs.contains(", 24000 Hz, 2 ch, audio/mpeg)")) << logs.all();
}

TEST_F(PlayTest, RefusesBadInputBeforeTouchingTheDevice) {
  Player p;
  struct Case {
    std::string data;
    std::string type;
    std::string want;
  };
  const Case cases[] = {
      {"", "audio/wav", "empty audio"},
      {riff({chunk("fmt ", fmtBody(1, 1, 16000, 16)), chunk("data", ""), chunk("pad ", std::string(16, 'x'))}), "audio/wav",
       "decoded audio is empty"},
      {"RIFF", "audio/wav", "wav: too short (4 bytes)"},
  };
  for (const auto& c : cases) {
    auto st = p.Play(c.data, c.type);
    ASSERT_FALSE(st) << c.want;
    EXPECT_EQ(st.error().text(), c.want);
  }
  EXPECT_FALSE(p.Playing());
  EXPECT_FALSE(std::filesystem::exists(dir / "speaker.raw"));
}

TEST_F(PlayTest, DeviceFailuresLeaveThePlayerIdle) {
  const std::string wav = encodeWAV(tonePCM(1000, 1), 16000, 1, 16);
  Player p;
  {
    ScopedEnv bad{"SDL_AUDIODRIVER", "no-such-driver"};
    auto st = p.Play(wav, "audio/wav");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text().rfind("init audio context: ", 0), 0u) << st.error().text();
  }
  {
    ScopedEnv unwritable{"SDL_DISKAUDIOFILE", dir / "no-such-dir/speaker.raw"};
    auto st = p.Play(wav, "audio/wav");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text().rfind("init playback device: ", 0), 0u) << st.error().text();
  }
  auto many = p.Play(riff({chunk("fmt ", fmtBody(1, 300, 16000, 16)), chunk("data", tonePCM(100, 300))}), "audio/wav");
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().text(), "init playback device: unsupported channel count 300");
  EXPECT_FALSE(p.Playing());
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

TEST_F(PlayTest, ANewerPlaySupersedesTheOlder) {
  // The dummy driver consumes in real time, so each piece lasts its length.
  ScopedEnv dummy{"SDL_AUDIODRIVER", "dummy"};
  const std::string first = encodeWAV(tonePCM(3 * 16000, 1), 16000, 1, 16);
  const std::string second = encodeWAV(tonePCM(4 * 16000, 1), 16000, 1, 16);
  Player p;
  p.Cancel();  // idle: nothing happens
  EXPECT_FALSE(p.Playing());

  auto one = std::async(std::launch::async, [&] { return p.Play(first, "audio/wav"); });
  ASSERT_TRUE(eventually([&] { return logs.contains("tts play via"); }));
  EXPECT_TRUE(p.Playing());
  auto two = std::async(std::launch::async, [&] { return p.Play(second, "audio/wav"); });

  ASSERT_EQ(one.wait_for(2s), std::future_status::ready) << "the older Play did not end";
  auto oneDone = one.get();
  EXPECT_TRUE(oneDone) << oneDone.error().text();
  ASSERT_TRUE(eventually([&] { return linesWith(logs.messages(), "tts play via").size() == 2; })) << logs.all();
  // The older Play's clean-up has left the newer one's state alone.
  EXPECT_TRUE(p.Playing());
  // A piece that does not decode leaves the playback in progress alone.
  EXPECT_FALSE(p.Play("not audio", "audio/wav"));
  EXPECT_TRUE(p.Playing());

  p.Cancel();
  ASSERT_EQ(two.wait_for(2s), std::future_status::ready) << "Cancel did not stop the newer Play";
  EXPECT_TRUE(two.get());
  EXPECT_FALSE(p.Playing());
  EXPECT_FALSE(logs.contains("timed out")) << logs.all();
}

TEST_F(PlayTest, TheCallersContextStopsThePlayback) {
  ScopedEnv dummy{"SDL_AUDIODRIVER", "dummy"};
  const std::string wav = encodeWAV(tonePCM(4 * 16000, 1), 16000, 1, 16);
  Player p;

  // Ended before the playback was installed (a Cancel then finds nothing to stop).
  auto [ended, endNow] = Context::WithCancel(Context::Background());
  endNow();
  EXPECT_TRUE(p.Play(wav, "audio/wav", ended));
  EXPECT_FALSE(logs.contains("tts play via")) << logs.all();
  EXPECT_FALSE(p.Playing());

  // Ending while it plays.
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  auto playing = std::async(std::launch::async, [&, ctx = ctx] { return p.Play(wav, "audio/wav", ctx); });
  ASSERT_TRUE(eventually([&] { return logs.contains("tts play via"); }));
  cancel();
  ASSERT_EQ(playing.wait_for(2s), std::future_status::ready) << "the context's end did not stop the Play";
  EXPECT_TRUE(playing.get());
  EXPECT_FALSE(p.Playing());
}

TEST_F(PlayTest, ReleasesEverythingAfterEachPlay) {
  // Each close waits two periods for the device to drain (about 20 ms), so the
  // thousand-play run lives in the benchmark; ASan's leak check watches these.
  const std::string wav = encodeWAV(tonePCM(64, 1), 48000, 1, 16);
  Player p;
  ASSERT_TRUE(p.Play(wav, "audio/wav"));  // the first play sets up what SDL keeps for good
  const auto files = openFileCount();
  const auto threads = threadCount();
  for (int i = 0; i < 100; ++i) {
    auto st = p.Play(wav, "audio/wav");
    ASSERT_TRUE(st) << i << ": " << st.error().text();
  }
  EXPECT_EQ(openFileCount(), files);
  EXPECT_EQ(threadCount(), threads);
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

TEST(PlayTimeout, IsTheLengthPlusThreeSecondsAtLeastFive) {
  struct Case {
    std::uint64_t bytes;
    std::uint32_t rate;
    std::uint32_t channels;
    std::chrono::milliseconds want;
    const char* text;
  };
  const Case cases[] = {
      {48000, 24000, 1, 5000ms, "5s"},                 // one second of 24000 Hz mono
      {882000, 22050, 2, 13000ms, "13s"},              // ten seconds of 22050 Hz stereo
      {1928000, 16000, 1, 63250ms, "1m3.25s"},         // 60.25 s
      {88201, 22050, 2, 5000ms, "5s"},
      {4410001, 22050, 2, 53000ms, "53s"},             // 50.0000113 s, truncated to the millisecond
      {1000, 1u << 31, 1, 5000ms, "5s"},               // the product wraps to zero
  };
  for (const auto& c : cases) {
    const auto got = playTimeout(c.bytes, c.rate, c.channels);
    EXPECT_EQ(got, c.want) << c.bytes;
    EXPECT_EQ(formatDuration(got), c.text);
  }
}

}  // namespace
}  // namespace velk::audio
