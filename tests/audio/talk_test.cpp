// The listening pipeline over recordings made on the machine: where utterances begin and
// end, what is dropped, and that a speaker's own echo never counts as the user speaking.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "audio/detector.hpp"
#include "audio/far_end.hpp"
#include "audio/listen.hpp"
#include "audio/play.hpp"
#include "audio/wav.hpp"
#include "recordings.hpp"
#include "support/scratch.hpp"

namespace velk::audio {
namespace {

using namespace recordings;
using namespace std::chrono_literals;

struct Heard {
  Endpointer::Event event;
  double at = 0;            // seconds into the recording when it was decided
  double firstVoiced = 0;   // for an ended utterance: where its speech began and ended
  double lastVoiced = 0;
  bool overPlayback = false;
  std::size_t bytes = 0;
};

/// Runs the detector over `near` with `far` playing meanwhile (shorter far: silence after).
std::vector<Heard> listen(const Samples& near, const Samples& far, EndpointSettings settings = {}) {
  auto d = Detector::Open(settings);
  if (!d) {
    ADD_FAILURE() << d.error().text();
    return {};
  }
  std::vector<Heard> out;
  std::array<std::int16_t, Detector::frameSamples> mic;
  std::optional<double> onset;
  for (std::size_t pos = 0; pos + mic.size() <= near.size(); pos += mic.size()) {
    std::copy_n(near.begin() + static_cast<std::ptrdiff_t>(pos), mic.size(), mic.begin());
    std::span<const std::int16_t> playing;
    if (pos + mic.size() <= far.size()) playing = std::span(far).subspan(pos, mic.size());
    const auto step = d->push(mic, playing);
    if (step.event == Endpointer::Event::None) continue;
    const double frameSec = secondsOf(Detector::frameSamples);
    Heard h{step.event, secondsOf(pos + mic.size())};
    h.overPlayback = step.overPlayback;
    if (step.event == Endpointer::Event::UtteranceEnded) {
      h.lastVoiced = static_cast<double>(d->endpoint().lastVoicedFrame() + 1) * frameSec;
      h.firstVoiced = onset.value_or(0);
      h.bytes = d->utterance().size();
    }
    if (step.event == Endpointer::Event::SpeechStarted) onset = h.at;
    out.push_back(h);
  }
  return out;
}

std::vector<Heard> only(const std::vector<Heard>& all, Endpointer::Event e) {
  std::vector<Heard> out;
  for (const auto& h : all) {
    if (h.event == e) out.push_back(h);
  }
  return out;
}

class TalkDetection : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    shop_ = new Workshop;
    question_ = new Samples(shop_->speech("What changed in the relay since yesterday"));
    followUp_ = new Samples(shop_->speech("and who approved it", "en-us+m3"));
    answer_ = new Samples(shop_->speech(
        "Here is the summary of the changes. The relay now keeps its consumers across reconnects, "
        "and the stream is pulled in batches of five hundred messages at a time.",
        "en-gb"));
  }
  static void TearDownTestSuite() {
    delete question_;
    delete followUp_;
    delete answer_;
    delete shop_;
  }
  static inline Workshop* shop_ = nullptr;
  static inline Samples* question_ = nullptr;
  static inline Samples* followUp_ = nullptr;
  static inline Samples* answer_ = nullptr;
};

// One or two questions with a gap between them a little under or over the pause: under
// it they are one utterance, over it two; either way each ends one pause after its last
// word (within -50/+120 ms: the detector's hold on a word's decay) and starts at its first.
TEST_F(TalkDetection, UtteranceBoundariesFollowThePause) {
  struct Case {
    const char* name;
    std::chrono::milliseconds pause;
    double gap;  // seconds between the two phrases
    int utterances;
  };
  const Case cases[] = {
      {"gap just under an 800 ms pause", 800ms, 0.65, 1},
      {"gap just over an 800 ms pause", 800ms, 1.05, 2},
      {"gap just under a 400 ms pause", 400ms, 0.25, 1},
      {"gap just over a 400 ms pause", 400ms, 0.65, 2},
      {"gap just under a 2000 ms pause", 2000ms, 1.8, 1},
      {"gap just over a 2000 ms pause", 2000ms, 2.3, 2},
  };
  const Samples lead = silence(1.0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Samples gap = silence(c.gap);
    const Samples tail = silence(3.0);
    Samples near = concat({&lead, question_, &gap, followUp_, &tail});
    const double q0 = 1.0, q1 = q0 + secondsOf(question_->size());
    const double f0 = q1 + c.gap, f1 = f0 + secondsOf(followUp_->size());
    const double pause = static_cast<double>(c.pause.count()) / 1000;

    const auto ended = only(listen(near, {}, {.pause = c.pause}), Endpointer::Event::UtteranceEnded);
    ASSERT_EQ(ended.size(), static_cast<std::size_t>(c.utterances));
    EXPECT_NEAR(ended.front().firstVoiced, q0, 0.15);
    const double lastEnd = c.utterances == 1 ? f1 : q1;
    EXPECT_GE(ended.front().at, lastEnd + pause - 0.05);
    EXPECT_LE(ended.front().at, lastEnd + pause + 0.12);
    if (c.utterances == 2) {
      EXPECT_NEAR(ended.back().firstVoiced, f0, 0.15);
      EXPECT_GE(ended.back().at, f1 + pause - 0.05);
      EXPECT_LE(ended.back().at, f1 + pause + 0.12);
    }
    // The utterance handed on holds its speech: from before the onset to just past the last word.
    EXPECT_GE(secondsOf(ended.front().bytes / 2), lastEnd - q0);
  }
}

// What must never become a question: nothing at all, noise of several colours and
// levels, a microphone that clips on its own hiss, and a cough-length blip.
TEST_F(TalkDetection, NothingButSpeechIsAnUtterance) {
  struct Case {
    const char* name;
    Samples near;
    int utterances;
    int dropped;
  };
  Samples blip = *question_;
  blip.resize(at(0.2));
  const Samples lead = silence(1.0), tail = silence(2.0);
  std::vector<Case> cases;
  cases.push_back({"digital silence", silence(8.0), 0, 0});
  cases.push_back({"quiet pink noise", shop_->noise(8.0, "pinknoise", -45), 0, 0});
  // Its first moments, before the noise estimate settles, may be heard as a blip: dropped, never sent.
  cases.push_back({"loud white noise", shop_->noise(8.0, "whitenoise", -20), 0, -1});
  cases.push_back({"brown rumble", shop_->noise(8.0, "brownnoise", -25), 0, 0});
  cases.push_back({"clipping hiss", shop_->effect(shop_->noise(8.0, "whitenoise", -6), "gain 18"), 0, 0});
  cases.push_back({"a 200 ms blip", concat({&lead, &blip, &tail}), 0, -1});
  // Clipped speech is still speech: one utterance.
  const Samples clipped = shop_->effect(*question_, "gain 24");
  cases.push_back({"clipped speech", concat({&lead, &clipped, &tail}), 1, 0});
  // Speech in steady room noise: one utterance.
  Samples noisy = concat({&lead, question_, &tail});
  mixIn(noisy, shop_->noise(secondsOf(noisy.size()), "pinknoise", -40), 0);
  cases.push_back({"speech in room noise", noisy, 1, 0});

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto heard = listen(c.near, {});
    EXPECT_EQ(only(heard, Endpointer::Event::UtteranceEnded).size(), static_cast<std::size_t>(c.utterances));
    if (c.dropped >= 0) {
      EXPECT_EQ(only(heard, Endpointer::Event::UtteranceDropped).size(), static_cast<std::size_t>(c.dropped));
    }
  }
}

// A read-aloud answer heard back through a speaker (quieter, late, with a room's
// reverberation and noise) is cancelled: no onset, no utterance. The user speaking over
// it is heard, marked as over the playback, and ends as one utterance.
TEST_F(TalkDetection, EchoIsCancelledAndSpeechOverItIsHeard) {
  const Samples far = concat({answer_, answer_});
  Samples echo = shop_->effect(far, "vol -9dB pad 0.05 0 reverb 30");
  mixIn(echo, shop_->noise(secondsOf(far.size()), "pinknoise", -50), 0);
  const Samples tail = silence(3.0);
  Samples echoOnly = concat({&echo, &tail});

  {
    SCOPED_TRACE("echo only");
    const auto heard = listen(echoOnly, far);
    EXPECT_TRUE(only(heard, Endpointer::Event::SpeechStarted).empty());
    EXPECT_TRUE(only(heard, Endpointer::Event::UtteranceEnded).empty());
  }
  // A question over the echo starts speech within 300 ms of its first word, wherever it
  // falls in the answer. "Open the settings" opens with a vowel cut short by a stop,
  // which the voice detector hears as two bursts with silence between.
  const Samples openSettings = shop_->speech("Open the settings");
  struct Case {
    const char* name;
    const Samples* question;
    double spoke;
  };
  for (const Case& c : {Case{"first question", question_, 4.0}, Case{"open the settings", &openSettings, 2.5},
                        Case{"open the settings, later", &openSettings, 4.0},
                        Case{"open the settings, later still", &openSettings, 6.25}}) {
    SCOPED_TRACE(c.name);
    Samples near = echoOnly;
    mixIn(near, *c.question, at(c.spoke));
    const auto heard = listen(near, far);
    const auto onsets = only(heard, Endpointer::Event::SpeechStarted);
    ASSERT_FALSE(onsets.empty());
    EXPECT_TRUE(onsets.front().overPlayback);
    EXPECT_GE(onsets.front().at, c.spoke);
    EXPECT_LE(onsets.front().at, c.spoke + 0.3);
    const auto ended = only(heard, Endpointer::Event::UtteranceEnded);
    ASSERT_GE(ended.size(), 1u);
    EXPECT_NEAR(ended.front().firstVoiced, c.spoke + 0.14, 0.2);
  }
}

// The listener over SDL's disk driver, which reads the microphone from a file in real time.
class Listening : public TalkDetection {
 protected:
  struct Events {
    std::mutex mu;  // guards all
    std::vector<ListenEvent> all;
    std::vector<ListenEvent::Kind> kinds() {
      std::lock_guard lock(mu);
      std::vector<ListenEvent::Kind> k;
      for (const auto& e : all) {
        if (e.kind != ListenEvent::Kind::Level) k.push_back(e.kind);
      }
      return k;
    }
    std::optional<ListenEvent> first(ListenEvent::Kind kind) {
      std::lock_guard lock(mu);
      for (const auto& e : all) {
        if (e.kind == kind) return e;
      }
      return std::nullopt;
    }
  };
  Listener::Handler recordInto(Events& ev) {
    return [&ev](ListenEvent&& e) {
      std::lock_guard lock(ev.mu);
      ev.all.push_back(std::move(e));
    };
  }
  velk::testing::TempDir dir_;
};

TEST_F(Listening, HearsAnUtteranceFromTheMicrophoneAndHandsItOnAsWAV) {
  const Samples lead = silence(0.5), tail = silence(4.0);
  saveRaw(dir_ / "mic.raw", concat({&lead, question_, &tail}));
  velk::testing::ScopedEnv driver{"SDL_AUDIODRIVER", "disk"};
  velk::testing::ScopedEnv in{"SDL_DISKAUDIOFILEIN", dir_ / "mic.raw"};
  Events ev;
  Listener listener(nullptr);
  ASSERT_TRUE(listener.Start({.pause = 400ms}, recordInto(ev)));
  ASSERT_TRUE(velk::testing::eventually([&] { return ev.first(ListenEvent::Kind::Utterance).has_value(); },
                                        std::chrono::seconds(10)));
  listener.Stop();
  using K = ListenEvent::Kind;
  const auto kinds = ev.kinds();
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(kinds[0], K::SpeechStarted);
  EXPECT_EQ(kinds[1], K::Utterance);
  const std::string wav = ev.first(K::Utterance)->wav;
  // A 16 kHz mono WAV as long as the question, give or take the preroll and the kept tail.
  ASSERT_GT(wav.size(), 44u);
  const double seconds = static_cast<double>(wav.size() - 44) / 2 / 16000;
  EXPECT_NEAR(seconds, secondsOf(question_->size()), 0.5);
  EXPECT_TRUE(ev.first(K::Level).has_value());
  EXPECT_FALSE(listener.Listening());
}

// Speech while the player reads an answer aloud stops the reading; the player's own
// sound reaches the echo canceller through the far end.
TEST_F(Listening, SpeechOverPlaybackStopsIt) {
  const Samples lead = silence(2.0), tail = silence(3.0);
  saveRaw(dir_ / "mic.raw", concat({&lead, question_, &tail}));
  Samples answer = concat({answer_, answer_});
  velk::testing::ScopedEnv driver{"SDL_AUDIODRIVER", "disk"};
  velk::testing::ScopedEnv in{"SDL_DISKAUDIOFILEIN", dir_ / "mic.raw"};
  velk::testing::ScopedEnv out{"SDL_DISKAUDIOFILE", dir_ / "speaker.raw"};
  FarEnd far;
  Player player;
  player.setFarEnd(&far);
  Events ev;
  Listener listener(&far);
  ASSERT_TRUE(listener.Start({}, [&](ListenEvent&& e) {
    if (e.kind == ListenEvent::Kind::SpeechStarted && e.overPlayback) player.Cancel();
    recordInto(ev)(std::move(e));
  }));
  const std::string pcm(reinterpret_cast<const char*>(answer.data()), answer.size() * 2);
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(player.Play(encodeWAV(pcm, 16000, 1, 16), "audio/wav"));
  const auto played = std::chrono::steady_clock::now() - began;
  listener.Stop();
  const auto onset = ev.first(ListenEvent::Kind::SpeechStarted);
  ASSERT_TRUE(onset.has_value());
  EXPECT_TRUE(onset->overPlayback);
  // Stopped about when the question began (2 s in), long before the answer's end (~16 s).
  EXPECT_LT(played, std::chrono::seconds(4));
  EXPECT_GT(played, std::chrono::milliseconds(1500));
}

// A microphone that stops delivering in the middle of an utterance (here a FIFO whose
// writer stalls) ends listening with a reason, and no half utterance is handed on.
TEST_F(Listening, AMicrophoneThatGoesQuietMidUtteranceIsReported) {
  const std::string fifo = dir_ / "mic.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Samples start = silence(0.5);
  mixIn(start, Samples(question_->begin(), question_->begin() + static_cast<std::ptrdiff_t>(question_->size() / 2)),
        start.size());
  std::atomic<bool> release{false};
  std::jthread writer([&] {
    std::FILE* f = std::fopen(fifo.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(start.data(), 2, start.size(), f);
    std::fflush(f);
    while (!release.load()) std::this_thread::sleep_for(10ms);
    std::fclose(f);  // the driver's read ends, so the device can close
  });
  velk::testing::ScopedEnv driver{"SDL_AUDIODRIVER", "disk"};
  velk::testing::ScopedEnv in{"SDL_DISKAUDIOFILEIN", fifo};
  Events ev;
  Listener listener(nullptr);
  ASSERT_TRUE(listener.Start({}, recordInto(ev)));
  const bool failed = velk::testing::eventually([&] { return ev.first(ListenEvent::Kind::Failed).has_value(); },
                                                std::chrono::seconds(10));
  release = true;
  listener.Stop();
  ASSERT_TRUE(failed);
  EXPECT_EQ(ev.first(ListenEvent::Kind::Failed)->error, "the microphone stopped delivering sound");
  EXPECT_TRUE(ev.first(ListenEvent::Kind::SpeechStarted).has_value());
  EXPECT_FALSE(ev.first(ListenEvent::Kind::Utterance).has_value());
}

TEST(FarEndFeed, ResamplesToTheEchoCancellersRate) {
  // One second of 22050 Hz stereo, fed in uneven blocks, becomes one second at 16000 Hz mono.
  FarEnd sink;
  FarEndFeed feed(&sink, 22050, 2);
  std::vector<std::int16_t> block(2 * 22050);
  for (std::size_t i = 0; i < 22050; ++i) {
    block[2 * i] = block[2 * i + 1] = static_cast<std::int16_t>(i % 1000);
  }
  const std::size_t blocks[] = {100, 333, 1024, 7};
  for (std::size_t pos = 0, i = 0; pos < block.size(); ++i) {
    const std::size_t take = std::min(blocks[i % 4] * 2, block.size() - pos);
    feed.push(std::span(block).subspan(pos, take));
    pos += take;
  }
  EXPECT_NEAR(static_cast<double>(sink.ring().available()), 16000.0, 2.0);
  std::vector<std::int16_t> out(100);
  ASSERT_TRUE(sink.ring().read(out));
  // A ramp stays a ramp: each output sample 22050/16000 input samples on.
  EXPECT_NEAR(out[50], 50 * 22050.0 / 16000, 1.0);
}

}  // namespace
}  // namespace velk::audio
