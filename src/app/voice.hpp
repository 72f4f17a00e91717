/*
 * Declares the voice operations' limits (a 60 s transcription timeout, a 15 min speaking timeout
 * polled every 100 ms) and two flat records, the speech configuration and a transcript result,
 * each with a `to_json` into ordered JSON. `speechConfigStatusFrom` builds the configuration
 * record from the service's response type.
 */
#pragma once
// Page-facing records of the voice operations.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velk::types {
struct SpeechConfigResponse;
}

namespace velk::app {

inline constexpr std::chrono::seconds kTranscribeTimeout{60};
inline constexpr std::chrono::minutes kSpeakTimeout{15};
inline constexpr std::chrono::milliseconds kSpeakPoll{100};

struct SpeechConfigStatus {
  bool stt_available = false;
  std::string stt_model;
  bool tts_available = false;
  std::string tts_model;
  std::string default_voice;
  std::string default_voice_label;
  std::int64_t max_audio_bytes = 0;
  std::int64_t max_text_chars = 0;
};

struct SpeechTranscriptResult {
  std::string text;
  std::string language;
  std::int64_t duration_ms = 0;
  std::string model;
};

void to_json(nlohmann::ordered_json& j, const SpeechConfigStatus& v);
void to_json(nlohmann::ordered_json& j, const SpeechTranscriptResult& v);

// Only a reference to the response is taken, so the forward declaration above is enough.
SpeechConfigStatus speechConfigStatusFrom(const types::SpeechConfigResponse& c);

}  // namespace velk::app
