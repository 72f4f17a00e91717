#pragma once
// Where an utterance begins and ends, decided frame by frame from the voice detector's
// verdicts: speech starts after a short run of voiced frames, and ends once the
// configured pause has passed without any. Utterances with too little speech are
// dropped rather than handed on, so noise and coughs never become questions.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velk::audio {

struct EndpointSettings {
  /// Silence that ends an utterance.
  std::chrono::milliseconds pause{800};
  /// Voiced audio an utterance needs, from its first voiced frame to its last.
  std::chrono::milliseconds minSpeech{300};
  /// The run of voiced frames that starts speech.
  std::chrono::milliseconds onset{60};
  /// The same while something is being played: speech over playback stops it, so a
  /// longer run is asked of it than of speech into silence.
  std::chrono::milliseconds onsetOverPlayback{140};
  /// Over playback, the voiced frames of that run may be split by gaps this short: the
  /// closure of a stop consonant ("Open") reads as silence to the voice detector, and
  /// a run that started again at every one would wait for a long vowel.
  std::chrono::milliseconds onsetGapOverPlayback{150};
  /// Of that run, the frames in which the user, not the playback's echo, is the louder
  /// (`push`'s `dominant`).
  std::chrono::milliseconds dominantOverPlayback{30};
  /// How long the voice detector goes on saying speech after a word's end (measured on
  /// espeak-ng's speech): counted as part of the pause.
  std::chrono::milliseconds detectorHold{40};
  /// Audio kept from before the onset, so the first syllable reaches the transcriber.
  std::chrono::milliseconds preroll{300};
  /// An utterance this long ends here and is handed on as it is.
  std::chrono::milliseconds maxUtterance{std::chrono::seconds(60)};
};

class Endpointer {
 public:
  static constexpr std::uint32_t sampleRate = 16000;
  enum class Event { None, SpeechStarted, UtteranceEnded, UtteranceDropped };

  /// `frameSamples` is the length of every frame passed to `push`.
  Endpointer(EndpointSettings settings, std::size_t frameSamples);

  /// One frame and whether the detector heard speech in it; `playing` while the far
  /// end is being played, and `dominant` when the frame is louder than the far end's
  /// echo could be.
  Event push(std::span<const std::int16_t> frame, bool voice, bool playing, bool dominant = true);
  /// The last ended utterance as signed 16-bit PCM: the preroll, the speech and a
  /// short tail of the pause. Valid until the next `push`.
  std::string_view utterance() const { return utterance_; }
  bool inSpeech() const { return inSpeech_; }
  /// Frames pushed so far; the sample position of an event is `frames() * frameSamples`.
  std::uint64_t frames() const { return frames_; }
  /// The frame index of the last voiced frame of the current or last utterance.
  std::uint64_t lastVoicedFrame() const { return lastVoiced_; }
  /// Forgets any utterance in progress (after an interruption is handled, or a reset).
  void clear();

 private:
  std::size_t framesOf(std::chrono::milliseconds d) const;
  void keepPreroll(std::span<const std::int16_t> frame);

  const EndpointSettings settings_;
  const std::size_t frameSamples_;
  const std::size_t frameBytes_;
  std::string preroll_;        // a ring of the last preroll frames, in bytes
  std::size_t prerollNext_ = 0;  // next byte of preroll_ to overwrite
  std::size_t prerollFilled_ = 0;
  std::string utterance_;
  bool inSpeech_ = false;
  std::size_t run_ = 0;  // voiced frames of the run before the onset
  std::size_t dominantInRun_ = 0;  // of run_, the frames that were dominant
  std::size_t gap_ = 0;  // unvoiced frames since the run's last voiced one
  std::uint64_t runStart_ = 0;  // the run's first voiced frame
  std::uint64_t frames_ = 0;
  std::uint64_t firstVoiced_ = 0;
  std::uint64_t lastVoiced_ = 0;
  std::size_t voicedBytes_ = 0;  // the utterance's length up to its last voiced frame
};

}  // namespace velk::audio
