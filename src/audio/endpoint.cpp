#include "audio/endpoint.hpp"

#include <algorithm>

namespace velk::audio {

namespace {
// Of the pause that ended an utterance, this much stays on it: the transcriber hears
// the last word's decay, not 800 ms of room.
constexpr std::chrono::milliseconds kTail{200};
}  // namespace

Endpointer::Endpointer(EndpointSettings settings, std::size_t frameSamples)
    : settings_(settings), frameSamples_(frameSamples), frameBytes_(frameSamples * 2) {
  // The preroll always holds the whole onset run, so an utterance starts at its first voiced frame or before.
  const std::size_t prerollFrames =
      std::max({framesOf(settings_.preroll), framesOf(settings_.onset),
                framesOf(settings_.onsetOverPlayback) + framesOf(settings_.onsetGapOverPlayback)});
  preroll_.assign(prerollFrames * frameBytes_, '\0');
  utterance_.reserve(framesOf(settings_.maxUtterance) * frameBytes_ + preroll_.size());
}

std::size_t Endpointer::framesOf(std::chrono::milliseconds d) const {
  const std::size_t samples = static_cast<std::size_t>(d.count()) * sampleRate / 1000;
  return std::max<std::size_t>(1, (samples + frameSamples_ - 1) / frameSamples_);
}

void Endpointer::keepPreroll(std::span<const std::int16_t> frame) {
  std::copy_n(reinterpret_cast<const char*>(frame.data()), frameBytes_, preroll_.begin() + static_cast<std::ptrdiff_t>(prerollNext_));
  prerollNext_ = (prerollNext_ + frameBytes_) % preroll_.size();
  prerollFilled_ = std::min(prerollFilled_ + frameBytes_, preroll_.size());
}

void Endpointer::clear() {
  inSpeech_ = false;
  run_ = 0;
  dominantInRun_ = 0;
  gap_ = 0;
  prerollFilled_ = 0;
  prerollNext_ = 0;
  utterance_.clear();
}

Endpointer::Event Endpointer::push(std::span<const std::int16_t> frame, bool voice, bool playing, bool dominant) {
  const std::uint64_t index = frames_++;
  const char* bytes = reinterpret_cast<const char*>(frame.data());

  if (!inSpeech_) {
    keepPreroll(frame);
    if (voice) {
      if (run_ == 0) runStart_ = index;
      ++run_;
      dominantInRun_ += dominant ? 1 : 0;
      gap_ = 0;
    } else if (run_ > 0 && ++gap_ > (playing ? framesOf(settings_.onsetGapOverPlayback) : 0)) {
      run_ = 0;
      dominantInRun_ = 0;
      gap_ = 0;
    }
    // Over playback the run is timed from its first voiced frame, its short gaps
    // included, and must still hold as much voice as an onset into silence does.
    if (!voice || run_ < framesOf(settings_.onset)) return Event::None;
    if (playing && (index + 1 - runStart_ < framesOf(settings_.onsetOverPlayback) ||
                    dominantInRun_ < framesOf(settings_.dominantOverPlayback))) {
      return Event::None;
    }
    // The preroll ring, oldest first, becomes the utterance's beginning.
    utterance_.clear();
    const std::size_t start = prerollFilled_ < preroll_.size() ? 0 : prerollNext_;
    for (std::size_t i = 0; i < prerollFilled_; i += frameBytes_) {
      utterance_.append(preroll_, (start + i) % preroll_.size(), frameBytes_);
    }
    inSpeech_ = true;
    firstVoiced_ = runStart_;
    lastVoiced_ = index;
    voicedBytes_ = utterance_.size();
    run_ = 0;
    dominantInRun_ = 0;
    gap_ = 0;
    return Event::SpeechStarted;
  }

  utterance_.append(bytes, frameBytes_);
  if (voice) {
    lastVoiced_ = index;
    voicedBytes_ = utterance_.size();
  }
  const bool tooLong = utterance_.size() >= framesOf(settings_.maxUtterance) * frameBytes_;
  if (!tooLong && index - lastVoiced_ < framesOf(settings_.pause - settings_.detectorHold)) return Event::None;

  inSpeech_ = false;
  prerollFilled_ = 0;
  prerollNext_ = 0;
  if (!tooLong && (lastVoiced_ - firstVoiced_ + 1) < framesOf(settings_.minSpeech)) {
    utterance_.clear();
    return Event::UtteranceDropped;
  }
  utterance_.resize(std::min(utterance_.size(), voicedBytes_ + framesOf(kTail) * frameBytes_));
  return Event::UtteranceEnded;
}

}  // namespace velk::audio
