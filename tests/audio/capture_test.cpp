#include "audio/capture.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "audio/play.hpp"
#include "audio/wav.hpp"
#include "fixtures.hpp"
#include "support/logcapture.hpp"

namespace velk::audio {
namespace {

using namespace velk::audio::testing;
using namespace std::chrono_literals;

// Capture through SDL's disk driver, which reads the "microphone" from a file and
// delivers it one period at a time, then silence once the file has run out.
class CaptureTest : public ::testing::Test {
 protected:
  void SetUp() override { writeFile(dir / "mic.raw", fed); }

  TempDir dir;
  const std::string fed = tonePCM(4000, 1);  // 0.25 s
  ScopedEnv driver{"SDL_AUDIODRIVER", "disk"};
  ScopedEnv input{"SDL_DISKAUDIOFILEIN", dir / "mic.raw"};
  ScopedEnv output{"SDL_DISKAUDIOFILE", dir / "speaker.raw"};
  // Periods every millisecond instead of in real time.
  ScopedEnv delay{"SDL_DISKAUDIODELAY", "1"};
  velk::testing::LogCapture logs;
};

std::uint32_t le32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

TEST_F(CaptureTest, StopReturnsTheRecordingAsWAV) {
  Capture c;
  ASSERT_TRUE(c.Start());
  EXPECT_TRUE(c.Recording());
  std::this_thread::sleep_for(300ms);
  auto wav = c.Stop();
  ASSERT_TRUE(wav) << wav.error().text();
  EXPECT_FALSE(c.Recording());

  ASSERT_GT(wav->size(), 44 + fed.size());
  const std::string pcm = wav->substr(44);
  EXPECT_EQ(wav->substr(0, 44), encodeWAV(pcm, 16000, 1, 16).substr(0, 44));
  EXPECT_EQ(le32(*wav, 24), 16000u);
  EXPECT_EQ(le32(*wav, 28), 32000u);
  EXPECT_TRUE(pcm.substr(0, fed.size()) == fed) << "the samples fed are not the samples recorded";
  EXPECT_EQ(pcm.find_first_not_of('\0', fed.size()), std::string::npos) << "silence expected after the input ran out";

  // SDL's own diagnostics are logged too; these are ours.
  const auto lines = linesWith(logs.messages(), "mic capture");
  ASSERT_EQ(lines.size(), 2u) << logs.all();
  EXPECT_EQ(lines[0], "velk-zuzo: mic capture started (disk, 16000 Hz mono)");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("velk-zuzo: mic capture stopped \\(" + std::to_string(wav->size()) +
                                                     " bytes wav, [0-9.]+m?s\\)")))
      << lines[1];
  // The driver's own diagnostics reach the log, naming the driver and the caller.
  EXPECT_TRUE(logs.contains("velk-zuzo: disk capture: ")) << logs.all();
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u) << "the audio subsystem was not released";
}

// A recording stops growing at its limit, and Stop says why rather than handing back
// a cut-off dictation as if it were whole.
TEST_F(CaptureTest, ARecordingPastItsLimitIsRefused) {
  Capture c(std::chrono::milliseconds(200));  // 6400 bytes; the driver delivers far more within the wait
  ASSERT_TRUE(c.Start());
  ASSERT_TRUE(eventually([&] { return c.Full(); }));
  auto wav = c.Stop();
  ASSERT_FALSE(wav);
  EXPECT_EQ(wav.error().text(), "recording longer than 200ms");
  EXPECT_FALSE(c.Full());

  // The next recording starts empty and within its limit again.
  ASSERT_TRUE(c.Start());
  std::this_thread::sleep_for(20ms);
  c.Cancel();
  EXPECT_FALSE(c.Full());
  EXPECT_EQ(Capture::maxLength, std::chrono::minutes(10));
}

TEST_F(CaptureTest, AShortRecordingIsRefused) {
  // In real time again: about 64 ms a period at SDL's default period size.
  ScopedEnv realTime{"SDL_DISKAUDIODELAY", std::nullopt};
  Capture c;
  ASSERT_TRUE(c.Start());
  std::this_thread::sleep_for(50ms);
  auto wav = c.Stop();
  ASSERT_FALSE(wav);
  std::smatch m;
  const std::string text = wav.error().text();
  ASSERT_TRUE(std::regex_match(text, m, std::regex("recording too short \\(([0-9]+) bytes after ([0-9]+)ms\\)"))) << text;
  EXPECT_LT(std::stoul(m[1]), Capture::minPCMBytes);
  EXPECT_GE(std::stoul(m[2]), 50u);
  EXPECT_FALSE(c.Recording());
  auto again = c.Stop();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
}

TEST_F(CaptureTest, StartWhileRecordingFailsAndTheFirstGoesOn) {
  Capture c;
  ASSERT_TRUE(c.Start());
  auto second = c.Start();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "already recording");
  EXPECT_TRUE(c.Recording());
  std::this_thread::sleep_for(100ms);
  auto wav = c.Stop();
  ASSERT_TRUE(wav) << wav.error().text();
  EXPECT_TRUE(wav->substr(44, fed.size()) == fed);
}

TEST_F(CaptureTest, StopAndCancelWhenIdle) {
  Capture c;
  auto none = c.Stop();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  c.Cancel();
  EXPECT_FALSE(c.Recording());

  ASSERT_TRUE(c.Start());
  std::this_thread::sleep_for(20ms);
  c.Cancel();
  EXPECT_FALSE(c.Recording());
  auto after = c.Stop();
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->empty());
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
  // Cancel writes nothing to the log.
  EXPECT_EQ(linesWith(logs.messages(), "mic capture").size(), 1u) << logs.all();
}

TEST_F(CaptureTest, FailedStartsLeaveItIdle) {
  {
    ScopedEnv bad{"SDL_AUDIODRIVER", "no-such-driver"};
    Capture c;
    auto err = c.Start();
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().text().rfind("init audio context: ", 0), 0u) << err.error().text();
    EXPECT_FALSE(c.Recording());
  }
  {
    ScopedEnv missing{"SDL_DISKAUDIOFILEIN", dir / "no-such-file.raw"};
    Capture c;
    auto err = c.Start();
    ASSERT_FALSE(err);
    EXPECT_EQ(err.error().text().rfind("init capture device: ", 0), 0u) << err.error().text();
    EXPECT_FALSE(c.Recording());
  }
  EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

TEST_F(CaptureTest, PlaybackMeanwhileLeavesTheRecordingRunning) {
  Capture c;
  ASSERT_TRUE(c.Start());
  ScopedEnv fast{"SDL_DISKAUDIODELAY", "0"};  // read when the playback device opens
  Player p;
  ASSERT_TRUE(p.Play(encodeWAV(tonePCM(2000, 1), 16000, 1, 16), "audio/wav"));
  EXPECT_TRUE(c.Recording());
  std::this_thread::sleep_for(50ms);
  auto wav = c.Stop();
  ASSERT_TRUE(wav) << wav.error().text();
  EXPECT_TRUE(wav->substr(44, fed.size()) == fed);
}

}  // namespace
}  // namespace velk::audio
