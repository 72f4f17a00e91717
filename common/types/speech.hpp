#pragma once
// Speech records of the brain service: its speech configuration, a transcript, and a
// synthesis job with the parts it is delivered in.

#include <cstdint>
#include <string>
#include <vector>

#include "types/codec.hpp"

namespace velk::types {

struct SpeechModalityConfig {
  bool Available = false;
  std::string Model;  // omitted when empty
};
VELK_TYPES_JSON(SpeechModalityConfig);

struct SpeechVoiceOption {
  std::string ID;
  std::string Label;     // omitted when empty
  std::string Gender;    // omitted when empty
  std::string Language;  // omitted when empty
};
VELK_TYPES_JSON(SpeechVoiceOption);

struct SpeechTTSConfig {
  bool Available = false;
  std::string Model;         // omitted when empty
  std::string DefaultVoice;  // omitted when empty
  std::vector<SpeechVoiceOption> Voices;  // omitted when empty
};
VELK_TYPES_JSON(SpeechTTSConfig);

/// Reported to the page; the client does not enforce them.
struct SpeechLimits {
  std::int64_t MaxAudioBytes = 0;
  std::int64_t MaxTextChars = 0;
};
VELK_TYPES_JSON(SpeechLimits);

struct SpeechConfigResponse {
  SpeechModalityConfig STT;
  SpeechTTSConfig TTS;
  SpeechLimits Limits;
};
VELK_TYPES_JSON(SpeechConfigResponse);

struct SpeechTranscript {
  std::string Text;
  std::string Language;        // omitted when empty
  std::int64_t DurationMs = 0;  // omitted when empty
  std::string Model;           // omitted when empty
};
VELK_TYPES_JSON(SpeechTranscript);

struct SpeechSpeakPart {
  std::string ID;
  std::int64_t Index = 0;  // the service's numbering; delivery follows the list order
};
VELK_TYPES_JSON(SpeechSpeakPart);

struct SpeechSpeakJob {
  std::string JobID;  // omitted when empty
  std::vector<SpeechSpeakPart> Parts;
};
VELK_TYPES_JSON(SpeechSpeakJob);

}  // namespace velk::types
