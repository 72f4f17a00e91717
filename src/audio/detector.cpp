#include "audio/detector.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace velk::audio {

namespace {
// 400 ms: a room's echo and a sound server's output latency have died down by then.
// The echo path's gain as first assumed, its floor, and how fast the assumption falls
// while the canceller measures no echo (by half in about 1.4 s).
constexpr float kInitialEchoGain = 0.5f;
constexpr float kMinEchoGain = 0.05f;
constexpr float kEchoGainDecay = 0.995f;
// How far over the echo the user's voice must peak. 6 dB shut out a user as loud at the
// microphone as the speaker's echo for a second or more; 3.5 dB still lets ten minutes
// of reverberant read-aloud through without one onset.
constexpr float kDoubleTalkMargin = 1.5f;
constexpr int kEchoHangoverFrames = 400 * VoiceProcessor::sampleRate / 1000 / VoiceProcessor::frameSamples;
int peakOf(std::span<const std::int16_t> frame) {
  int peak = 0;
  for (std::int16_t s : frame) peak = std::max(peak, std::abs(static_cast<int>(s)));
  return peak;
}

}  // namespace

float levelOf(std::span<const std::int16_t> frame) {
  if (frame.empty()) return 0;
  double sum = 0;
  for (std::int16_t s : frame) sum += static_cast<double>(s) * s;
  const double rms = std::sqrt(sum / static_cast<double>(frame.size())) / 32768.0;
  if (rms <= 0) return 0;
  const double db = 20 * std::log10(rms);
  return static_cast<float>(std::clamp((db + 60) / 60, 0.0, 1.0));
}

Result<Detector> Detector::Open(EndpointSettings settings) {
  auto p = VoiceProcessor::Open();
  if (!p) return fail(p.error());
  return Detector(std::move(*p), settings);
}

Detector::Step Detector::push(std::span<std::int16_t> mic, std::span<const std::int16_t> far) {
  static const std::array<std::int16_t, frameSamples> silence{};
  Step step;
  step.level = levelOf(mic);
  const bool playing = !far.empty();
  if (playing) {
    echoHangover_ = kEchoHangoverFrames;
  } else if (echoHangover_ > 0) {
    --echoHangover_;
    far = silence;
  }
  // The transcriber gets the microphone's own sound; the cleaned copy only feeds the detector.
  std::array<std::int16_t, frameSamples> heard;
  std::copy_n(mic.begin(), frameSamples, heard.begin());
  const auto verdict = processor_.process(mic, far);
  const bool echoing = !far.empty();
  // Over playback, a frame counts towards an onset only when the microphone's peak is
  // at least 1.5 times (3.5 dB over) what the far end's loudest in the last 300 ms could
  // bring back through the speaker (a Geigel double-talk test), so echo the canceller
  // has not yet learnt cannot pass for the user. What comes back is the canceller's
  // own echo return loss once it has measured one; before that, half (the classic
  // assumption), falling while nothing measurable comes back (headphones).
  farPeaks_[farNext_] = peakOf(far);
  farNext_ = (farNext_ + 1) % farPeaks_.size();
  const int recentFar = *std::max_element(farPeaks_.begin(), farPeaks_.end());
  const int nearPeak = peakOf(heard);
  if (verdict.echoReturnLossDb > 0) {
    echoGain_ = std::max(kMinEchoGain, std::pow(10.0f, -static_cast<float>(verdict.echoReturnLossDb) / 20));
  } else if (!echoing) {
    echoGain_ = kInitialEchoGain;
  } else {
    // Playing and still no echo to measure: there may be none (headphones).
    echoGain_ = std::max(kMinEchoGain, echoGain_ * kEchoGainDecay);
  }
  const bool dominant = !echoing || static_cast<float>(nearPeak) >= kDoubleTalkMargin * echoGain_ * static_cast<float>(recentFar);
  step.event = endpoint_.push(heard, verdict.voice, echoing, dominant);
  step.overPlayback = step.event == Endpointer::Event::SpeechStarted && echoing;
  return step;
}

}  // namespace velk::audio
