#include "audio/voice_processor.hpp"

#include <algorithm>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include "base/shared_library.hpp"

namespace velk::audio {

namespace {

// The library's one entry point; the rest of its interface is virtual and reached
// through the object it makes.
using CreateFn = webrtc::AudioProcessing* (*)();

struct WebRTCFunctions {
  std::remove_pointer_t<CreateFn>* create;
};

const Result<WebRTCFunctions>& webrtcFunctions() {
  static const Result<WebRTCFunctions> loaded = SharedLibrary::Load<WebRTCFunctions>(
      "libwebrtc_audio_processing.so.1", [](SharedLibrary& lib, WebRTCFunctions& f) {
        // webrtc::AudioProcessing::Create(), as the C++ ABI names it.
        lib.bind(f.create, "_ZN6webrtc15AudioProcessing6CreateEv");
      });
  return loaded;
}

// The delay from handing a sample to the sound server to hearing it back: a first
// guess, which the canceller's own delay estimate replaces.
constexpr int kStreamDelayMs = 60;

}  // namespace

void VoiceProcessor::Deleter::operator()(webrtc::AudioProcessing* p) const { delete p; }

VoiceProcessor::VoiceProcessor() = default;
VoiceProcessor::VoiceProcessor(VoiceProcessor&& o) noexcept = default;
VoiceProcessor& VoiceProcessor::operator=(VoiceProcessor&& o) noexcept = default;
VoiceProcessor::~VoiceProcessor() = default;

Result<VoiceProcessor> VoiceProcessor::Open() {
  const auto& f = webrtcFunctions();
  if (!f) return fail(f.error());
  VoiceProcessor p;
  p.apm_.reset(f->create());
  if (!p.apm_) return fail("webrtc audio processing: cannot create its state");
  auto* apm = p.apm_.get();
  // A sound server's path from playback to microphone has a latency nobody reports:
  // the canceller finds the delay itself, over a longer filter than its default.
  webrtc::Config extra;
  extra.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  extra.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  apm->SetExtraOptions(extra);
  apm->high_pass_filter()->Enable(true);
  apm->echo_cancellation()->enable_drift_compensation(false);
  apm->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kHighSuppression);
  apm->echo_cancellation()->enable_metrics(true);
  apm->echo_cancellation()->Enable(true);
  apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
  apm->noise_suppression()->Enable(true);
  // The strictest of the detector's modes: the fewest frames of noise or left-over
  // echo taken for speech, at the price of a word's soft start, which the preroll keeps.
  apm->voice_detection()->set_likelihood(webrtc::VoiceDetection::kVeryLowLikelihood);
  apm->voice_detection()->set_frame_size_ms(10);
  apm->voice_detection()->Enable(true);
  p.frame_ = std::make_unique<webrtc::AudioFrame>();
  p.frame_->sample_rate_hz_ = static_cast<int>(sampleRate);
  p.frame_->num_channels_ = 1;
  p.frame_->samples_per_channel_ = frameSamples;
  return p;
}

VoiceProcessor::Verdict VoiceProcessor::process(std::span<std::int16_t> mic, std::span<const std::int16_t> far) {
  webrtc::AudioFrame& fr = *frame_;
  fr.sample_rate_hz_ = static_cast<int>(sampleRate);
  fr.num_channels_ = 1;
  fr.samples_per_channel_ = frameSamples;
  if (far.size() == static_cast<std::size_t>(frameSamples)) {
    std::copy(far.begin(), far.end(), fr.data_);
    apm_->ProcessReverseStream(&fr);
  }
  std::copy(mic.begin(), mic.end(), fr.data_);
  apm_->set_stream_delay_ms(kStreamDelayMs);
  apm_->ProcessStream(&fr);
  std::copy_n(fr.data_, frameSamples, mic.begin());
  Verdict v{apm_->voice_detection()->stream_has_voice()};
  if (far.size() == static_cast<std::size_t>(frameSamples)) {
    webrtc::EchoCancellation::Metrics m{};
    // Values outside a room's plausible range mean the canceller has not measured yet.
    if (apm_->echo_cancellation()->GetMetrics(&m) == 0 && m.echo_return_loss.average > 0 &&
        m.echo_return_loss.average < 80) {
      v.echoReturnLossDb = m.echo_return_loss.average;
    }
  }
  return v;
}

}  // namespace velk::audio
