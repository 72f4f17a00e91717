// Talk mode's listening, printed as plain numbers:
//  - end-of-speech latency: from the end of speech in a recorded utterance to the
//    utterance handed on (where the page asks for its transcript), less the configured
//    pause (goal: p95 <= 100 ms);
//  - interruption latency: from speech onset during playback to the playback stopped
//    (goal: p95 <= 300 ms);
//  - false triggers over a long read-aloud heard back through a simulated speaker path
//    (quieter, 50 ms late, reverberant, with room noise): onsets and utterances (goal 0);
//  - the CPU of listening, as a share of one core (goal <= 2 %).
// The microphone is SDL's disk driver reading a recording made here (espeak-ng, sox) in
// real time. Audio time is tied to the clock by the level readings, which the listener
// sends every 100 ms of audio it has processed, so the driver's own pacing drift does
// not count as latency.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <span>
#include <thread>
#include <string>
#include <vector>

#include "audio/detector.hpp"
#include "audio/far_end.hpp"
#include "audio/listen.hpp"
#include "audio/play.hpp"
#include "audio/wav.hpp"
#include "recordings.hpp"

using namespace velk::audio;
using namespace velk::audio::recordings;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double percentile(std::vector<double> xs, double p) {
  if (xs.empty()) return 0;
  std::sort(xs.begin(), xs.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(xs.size() - 1) + 0.5);
  return xs[std::min(i, xs.size() - 1)];
}

void printDistribution(const char* what, const std::vector<double>& ms, double goal) {
  std::printf("%s: p50 %.0f ms, p95 %.0f ms, max %.0f ms over %zu (goal p95 <= %.0f ms)\n", what, percentile(ms, 0.5),
              percentile(ms, 0.95), percentile(ms, 1.0), ms.size(), goal);
}

// What the listener reported, with when.
struct Timeline {
  std::mutex mu;  // guards all
  std::vector<Clock::time_point> levels;  // the k-th: 100 * (k + 1) ms of audio processed
  std::vector<std::pair<ListenEvent::Kind, Clock::time_point>> events;

  void add(const ListenEvent& e) {
    std::lock_guard lock(mu);
    if (e.kind == ListenEvent::Kind::Level) levels.push_back(Clock::now());
    else events.emplace_back(e.kind, Clock::now());
  }
  // When audio position `seconds` had been processed.
  Clock::time_point at(double seconds) {
    std::lock_guard lock(mu);
    const double k = seconds * 10 - 1;
    const auto i = static_cast<std::size_t>(std::max(0.0, k));
    if (levels.empty()) return Clock::now();
    if (i + 1 >= levels.size()) return levels.back();
    const double frac = k - static_cast<double>(i);
    return levels[i] + std::chrono::duration_cast<Clock::duration>((levels[i + 1] - levels[i]) * frac);
  }
  std::vector<Clock::time_point> of(ListenEvent::Kind kind) {
    std::lock_guard lock(mu);
    std::vector<Clock::time_point> out;
    for (auto& [k, t] : events) {
      if (k == kind) out.push_back(t);
    }
    return out;
  }
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

const char* const kQuestions[] = {
    "What changed in the relay since yesterday",
    "Show me the failing tests",
    "Summarise the last three commits for me please",
    "Why is the build slow",
    "Open the settings",
    "Who approved the deployment to production this morning",
    "Read me the summary again",
    "Stop",
};

}  // namespace

int main() {
  Workshop shop;
  const std::string dir = std::filesystem::temp_directory_path() / ("velk-talk-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  setenv("SDL_AUDIODRIVER", "disk", 1);

  std::vector<Samples> questions;
  for (const char* q : kQuestions) questions.push_back(shop.speech(q));
  const Samples answer = shop.speech(
      "Here is the summary of the changes. The relay now keeps its consumers across reconnects, and the stream is "
      "pulled in batches of five hundred messages at a time. Two tests were fixed and one was added.",
      "en-gb");

  // End of speech: every question in turn, each followed by 2.5 s of silence, listened to with an 800 ms pause.
  {
    Samples mic = silence(0.5);
    std::vector<double> ends;
    for (const auto& q : questions) {
      mixIn(mic, q, mic.size());
      ends.push_back(secondsOf(mic.size()));
      const Samples gap = silence(2.5);
      mixIn(mic, gap, mic.size());
    }
    saveRaw(dir + "/eos.raw", mic);
    setenv("SDL_DISKAUDIOFILEIN", (dir + "/eos.raw").c_str(), 1);
    Timeline t;
    Listener listener(nullptr);
    const double cpu0 = cpuSeconds();
    const auto wall0 = Clock::now();
    if (auto st = listener.Start({.pause = 800ms}, [&](ListenEvent&& e) { t.add(e); }); !st) {
      std::fprintf(stderr, "listen: %s\n", st.error().text().c_str());
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(secondsOf(mic.size()) + 0.5));
    listener.Stop();
    const double cpu = (cpuSeconds() - cpu0) / std::chrono::duration<double>(Clock::now() - wall0).count();
    const auto utterances = t.of(ListenEvent::Kind::Utterance);
    std::vector<double> latency;
    for (std::size_t i = 0; i < std::min(utterances.size(), ends.size()); ++i) {
      latency.push_back(ms(utterances[i] - t.at(ends[i])) - 800);
      std::printf("  \"%s\": %.0f ms\n", kQuestions[i], latency.back());
    }
    std::printf("utterances heard: %zu of %zu\n", utterances.size(), ends.size());
    printDistribution("end-of-speech latency beyond the 800 ms pause", latency, 100);
    std::printf("listening CPU (capture, echo canceller idle, detector): %.2f %% of one core (goal <= 2 %%)\n",
                cpu * 100);
  }

  // Interruption: the answer plays while the microphone hears a question at a varying moment.
  {
    std::vector<double> latency;
    const std::string pcm(reinterpret_cast<const char*>(answer.data()), answer.size() * 2);
    const std::string wav = encodeWAV(pcm, 16000, 1, 16);
    setenv("SDL_DISKAUDIOFILE", (dir + "/speaker.raw").c_str(), 1);
    double cpuShare = 0;
    for (int round = 0; round < 8; ++round) {
      const double onset = 1.5 + 0.25 * round;
      Samples mic = silence(onset);
      mixIn(mic, questions[static_cast<std::size_t>(round) % questions.size()], mic.size());
      mixIn(mic, silence(2.0), mic.size());
      saveRaw(dir + "/barge.raw", mic);
      setenv("SDL_DISKAUDIOFILEIN", (dir + "/barge.raw").c_str(), 1);
      FarEnd far;
      Player player;
      player.setFarEnd(&far);
      Timeline t;
      Listener listener(&far);
      listener.Start({}, [&](ListenEvent&& e) {
        if (e.kind == ListenEvent::Kind::SpeechStarted && e.overPlayback) player.Cancel();
        t.add(e);
      });
      const double cpu0 = cpuSeconds();
      const auto wall0 = Clock::now();
      player.Play(wav, "audio/wav");
      const auto stopped = Clock::now();
      cpuShare += (cpuSeconds() - cpu0) / std::chrono::duration<double>(stopped - wall0).count();
      listener.Stop();
      if (t.of(ListenEvent::Kind::SpeechStarted).empty()) {
        std::printf("round %d: the question was not heard over the playback\n", round);
        continue;
      }
      latency.push_back(ms(stopped - t.at(onset)));
      std::printf("  round %d: question at %.2f s, playback stopped %.0f ms after it\n", round, onset, latency.back());
    }
    printDistribution("interruption latency (speech onset to playback stopped)", latency, 300);
    std::printf("listening CPU while playing (capture, playback, echo canceller, detector): %.2f %% of one core\n",
                cpuShare / 8 * 100);
  }

  // False triggers: ten minutes of read-aloud heard back through a simulated speaker path.
  {
    Samples far;
    std::vector<Samples> answers;
    const char* voices[] = {"en-gb", "en-us", "en-us+f3", "en-gb+m3"};
    const char* texts[] = {
        "The deployment finished at nine. All checks passed and the canary showed no errors.",
        "I found three places where the relay drops a message after a reconnect. Shall I fix them?",
        "Here are the numbers: forty two requests a second, a median of eleven milliseconds, and no failures.",
        "The memory use grew by twelve percent since last week, mostly in the history cache.",
    };
    for (int i = 0; i < 4; ++i) answers.push_back(shop.speech(texts[i], voices[i]));
    const Samples pause = silence(0.6);
    for (std::size_t i = 0; secondsOf(far.size()) < 600; ++i) {
      mixIn(far, answers[i % answers.size()], far.size());
      mixIn(far, pause, far.size());
    }
    Samples echo = shop.effect(far, "vol -9dB pad 0.05 0 reverb 40");
    mixIn(echo, shop.noise(secondsOf(far.size()), "pinknoise", -48), 0);
    auto detector = Detector::Open({});
    if (!detector) return 1;
    int onsets = 0, utterances = 0;
    std::vector<std::int16_t> mic(Detector::frameSamples);
    const auto t0 = Clock::now();
    const double cpu0 = cpuSeconds();
    for (std::size_t pos = 0; pos + mic.size() <= echo.size(); pos += mic.size()) {
      std::copy_n(echo.begin() + static_cast<std::ptrdiff_t>(pos), mic.size(), mic.begin());
      const auto step = detector->push(mic, std::span(far).subspan(pos, mic.size()));
      if (step.event == Endpointer::Event::SpeechStarted) ++onsets;
      if (step.event == Endpointer::Event::UtteranceEnded) ++utterances;
    }
    const double cpu = cpuSeconds() - cpu0;
    std::printf("false triggers over %.0f s of echo: %d onsets (interruptions), %d utterances (goal 0)\n",
                secondsOf(echo.size()), onsets, utterances);
    std::printf("echo canceller and detector alone: %.2f %% of one core while playing (%.1f s for %.0f s of audio, %.0f ms wall)\n",
                cpu / secondsOf(echo.size()) * 100, cpu, secondsOf(echo.size()), ms(Clock::now() - t0));
  }
  std::filesystem::remove_all(dir);
  return 0;
}
