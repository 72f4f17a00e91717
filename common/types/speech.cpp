/*
 * Converts the speech records between their structs and JSON objects with snake_case keys, using
 * one encode/decode template pair per record, written for any JSON type J that has an object()
 * factory. Encoders always write the keys that the header does not mark as omitted, and pass the
 * others to json::putNonEmpty. Decoders first go through beginRecord and then read each key with
 * json::get. SpeechConfigResponse nests the three config records under "stt", "tts" and "limits".
 */
#include "types/speech.hpp"

namespace velk::types {

using json::beginRecord;

namespace {

template <class J>
void encode(J& j, const SpeechModalityConfig& v) {
  // Assigning an empty object first replaces whatever J held, so the result is always an object: a
  // SpeechModalityConfig of {false, ""} encodes as {"available":false}.
  j = J::object();
  j["available"] = v.Available;
  json::putNonEmpty(j, "model", v.Model);
}

template <class J>
void decode(const J& j, SpeechModalityConfig& v) {
  // When beginRecord returns false, decode returns at once and v keeps the values it already had,
  // which for a fresh record are the struct's defaults.
  if (!beginRecord(j, "SpeechModalityConfig")) return;
  json::get(j, "available", v.Available);
  json::get(j, "model", v.Model);
}

template <class J>
void encode(J& j, const SpeechVoiceOption& v) {
  j = J::object();
  j["id"] = v.ID;
  json::putNonEmpty(j, "label", v.Label);
  json::putNonEmpty(j, "gender", v.Gender);
  json::putNonEmpty(j, "language", v.Language);
}

template <class J>
void decode(const J& j, SpeechVoiceOption& v) {
  if (!beginRecord(j, "SpeechVoiceOption")) return;
  json::get(j, "id", v.ID);
  json::get(j, "label", v.Label);
  json::get(j, "gender", v.Gender);
  json::get(j, "language", v.Language);
}

template <class J>
void encode(J& j, const SpeechTTSConfig& v) {
  j = J::object();
  j["available"] = v.Available;
  json::putNonEmpty(j, "model", v.Model);
  json::putNonEmpty(j, "default_voice", v.DefaultVoice);
  json::putNonEmpty(j, "voices", v.Voices);
}

template <class J>
void decode(const J& j, SpeechTTSConfig& v) {
  if (!beginRecord(j, "SpeechTTSConfig")) return;
  json::get(j, "available", v.Available);
  json::get(j, "model", v.Model);
  json::get(j, "default_voice", v.DefaultVoice);
  json::get(j, "voices", v.Voices);
}

template <class J>
void encode(J& j, const SpeechLimits& v) {
  j = J::object();
  // Both limits are written even when zero, unlike the optional speech fields.
  j["max_audio_bytes"] = v.MaxAudioBytes;
  j["max_text_chars"] = v.MaxTextChars;
}

template <class J>
void decode(const J& j, SpeechLimits& v) {
  if (!beginRecord(j, "SpeechLimits")) return;
  json::get(j, "max_audio_bytes", v.MaxAudioBytes);
  json::get(j, "max_text_chars", v.MaxTextChars);
}

template <class J>
void encode(J& j, const SpeechConfigResponse& v) {
  j = J::object();
  j["stt"] = v.STT;
  j["tts"] = v.TTS;
  j["limits"] = v.Limits;
}

template <class J>
void decode(const J& j, SpeechConfigResponse& v) {
  if (!beginRecord(j, "SpeechConfigResponse")) return;
  json::get(j, "stt", v.STT);
  json::get(j, "tts", v.TTS);
  json::get(j, "limits", v.Limits);
}

template <class J>
void encode(J& j, const SpeechTranscript& v) {
  j = J::object();
  j["text"] = v.Text;
  json::putNonEmpty(j, "language", v.Language);
  // DurationMs is an integer, so "empty" here means 0: a transcript with DurationMs 0 encodes
  // without "duration_ms", and decoding that object leaves DurationMs at its default of 0.
  json::putNonEmpty(j, "duration_ms", v.DurationMs);
  json::putNonEmpty(j, "model", v.Model);
}

template <class J>
void decode(const J& j, SpeechTranscript& v) {
  if (!beginRecord(j, "SpeechTranscript")) return;
  json::get(j, "text", v.Text);
  json::get(j, "language", v.Language);
  json::get(j, "duration_ms", v.DurationMs);
  json::get(j, "model", v.Model);
}

template <class J>
void encode(J& j, const SpeechSpeakPart& v) {
  j = J::object();
  j["id"] = v.ID;
  j["index"] = v.Index;
}

template <class J>
void decode(const J& j, SpeechSpeakPart& v) {
  if (!beginRecord(j, "SpeechSpeakPart")) return;
  json::get(j, "id", v.ID);
  json::get(j, "index", v.Index);
}

template <class J>
void encode(J& j, const SpeechSpeakJob& v) {
  j = J::object();
  json::putNonEmpty(j, "job_id", v.JobID);
  // Parts goes through putList rather than putNonEmpty, so unlike Voices it is not among the
  // fields the header marks as omitted when empty.
  json::putList(j, "parts", v.Parts);
}

template <class J>
void decode(const J& j, SpeechSpeakJob& v) {
  if (!beginRecord(j, "SpeechSpeakJob")) return;
  json::get(j, "job_id", v.JobID);
  json::get(j, "parts", v.Parts);
}

}  // namespace

// The templates above have internal linkage, so only code in this file, such as these definitions,
// can use them.
VELK_TYPES_JSON_DEFINE(SpeechModalityConfig)
VELK_TYPES_JSON_DEFINE(SpeechVoiceOption)
VELK_TYPES_JSON_DEFINE(SpeechTTSConfig)
VELK_TYPES_JSON_DEFINE(SpeechLimits)
VELK_TYPES_JSON_DEFINE(SpeechConfigResponse)
VELK_TYPES_JSON_DEFINE(SpeechTranscript)
VELK_TYPES_JSON_DEFINE(SpeechSpeakPart)
VELK_TYPES_JSON_DEFINE(SpeechSpeakJob)

}  // namespace velk::types
