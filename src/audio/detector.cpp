#include "audio/detector.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace velk::audio {

namespace {
// 400 ms: a room's echo and a sound server's output latency have died down by then.
constexpr int kEchoHangoverFrames = 400 * VoiceProcessor::sampleRate / 1000 / VoiceProcessor::frameSamples;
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
  step.event = endpoint_.push(heard, verdict.voice, echoing);
  step.overPlayback = step.event == Endpointer::Event::SpeechStarted && playing;
  return step;
}

}  // namespace velk::audio
