/*
 * Converts the conversation wire records to and from JSON. Each record has one encode and one
 * decode template. VELK_TYPES_JSON_DEFINE instantiates them for both nlohmann document types and
 * for the fast field reader. EventEnvelope also has readers and a writer that keep its payload out
 * of record copies: DecodeEventEnvelope moves the parsed payload in afterwards,
 * DecodeEventEnvelopeHead reads every field but the payload, and EventEnvelopeJSON moves the
 * payload out before converting.
 */
#include "types/conversation_events.hpp"

#include <utility>

namespace velk::types {

using json::beginRecord;

namespace {

template <class J>
void encode(J& j, const EventEnvelope& v) {
  j = J::object();
  j["event_id"] = v.EventID;
  j["event_type"] = v.EventType;
  j["conversation_id"] = v.ConversationID;
  // putNonEmpty leaves the key out for an empty value, so readers see these keys only when they
  // are set.
  json::putNonEmpty(j, "conversation_name", v.ConversationName);
  json::putNonEmpty(j, "activity_channel_id", v.ActivityChannelID);
  // Converted into the document type J the caller is writing, whichever of the two it is.
  j["payload"] = J(v.Payload);
}

// Every field but the payload.
template <class J>
void decodeHead(const J& j, EventEnvelope& v) {
  // Shared by decode and DecodeEventEnvelopeHead, so both read the same keys.
  json::get(j, "event_id", v.EventID);
  json::get(j, "event_type", v.EventType);
  json::get(j, "conversation_id", v.ConversationID);
  json::get(j, "conversation_name", v.ConversationName);
  json::get(j, "activity_channel_id", v.ActivityChannelID);
}

template <class J>
void decode(const J& j, EventEnvelope& v) {
  // When beginRecord refuses, decoding stops and no field is read.
  if (!beginRecord(j, "EventEnvelope")) return;
  decodeHead(j, v);
  // getAny stores whatever JSON value sits under "payload".
  json::getAny(j, "payload", v.Payload);
}

template <class J>
void encode(J& j, const InputEnvelope& v) {
  j = J::object();
  j["input_id"] = v.InputID;
  j["activity_channel_id"] = v.ActivityChannelID;
  j["type"] = v.Type;
  j["payload"] = J(v.Payload);
  json::putNonEmpty(j, "source", v.Source);
  json::putNonEmpty(j, "origin_id", v.OriginID);
  json::putNonEmpty(j, "voice", v.Voice);
}

template <class J>
void decode(const J& j, InputEnvelope& v) {
  if (!beginRecord(j, "InputEnvelope")) return;
  json::get(j, "input_id", v.InputID);
  json::get(j, "activity_channel_id", v.ActivityChannelID);
  json::get(j, "type", v.Type);
  json::getAny(j, "payload", v.Payload);
  json::get(j, "source", v.Source);
  json::get(j, "origin_id", v.OriginID);
  json::get(j, "voice", v.Voice);
}

template <class J>
void encode(J& j, const ReferencedDocument& v) {
  j = J::object();
  j["source_id"] = v.SourceID;
  j["relationship"] = v.Relationship;
}

template <class J>
void decode(const J& j, ReferencedDocument& v) {
  if (!beginRecord(j, "ReferencedDocument")) return;
  json::get(j, "source_id", v.SourceID);
  json::get(j, "relationship", v.Relationship);
}

template <class J>
void encode(J& j, const AttachmentRef& v) {
  j = J::object();
  j["id"] = v.ID;
  j["mime_type"] = v.MimeType;
  j["filename"] = v.Filename;
}

template <class J>
void decode(const J& j, AttachmentRef& v) {
  if (!beginRecord(j, "AttachmentRef")) return;
  json::get(j, "id", v.ID);
  json::get(j, "mime_type", v.MimeType);
  json::get(j, "filename", v.Filename);
}

template <class J>
void encode(J& j, const TurnInput& v) {
  j = J::object();
  j["question"] = v.Question;
  json::putNonEmpty(j, "references", v.References);
  json::putNonEmpty(j, "attachments", v.Attachments);
}

template <class J>
void decode(const J& j, TurnInput& v) {
  if (!beginRecord(j, "TurnInput")) return;
  json::get(j, "question", v.Question);
  json::get(j, "references", v.References);
  json::get(j, "attachments", v.Attachments);
}

template <class J>
void encode(J& j, const PolicyRule& v) {
  j = J::object();
  j["repo_url"] = v.RepoURL;
  j["tool_name"] = v.ToolName;
  j["match_type"] = v.MatchType;
  j["match_pattern"] = v.MatchPattern;
  j["auto_approve"] = v.AutoApprove;
}

template <class J>
void decode(const J& j, PolicyRule& v) {
  if (!beginRecord(j, "PolicyRule")) return;
  json::get(j, "repo_url", v.RepoURL);
  json::get(j, "tool_name", v.ToolName);
  json::get(j, "match_type", v.MatchType);
  json::get(j, "match_pattern", v.MatchPattern);
  json::get(j, "auto_approve", v.AutoApprove);
}

template <class J>
void encode(J& j, const ClarificationAnswerInput& v) {
  j = J::object();
  j["clarification_id"] = v.ClarificationID;
  j["answer"] = v.Answer;
  // putOptional writes create_rule only when it holds a value.
  json::putOptional(j, "create_rule", v.CreateRule);
}

template <class J>
void decode(const J& j, ClarificationAnswerInput& v) {
  if (!beginRecord(j, "ClarificationAnswerInput")) return;
  json::get(j, "clarification_id", v.ClarificationID);
  json::get(j, "answer", v.Answer);
  json::get(j, "create_rule", v.CreateRule);
}

}  // namespace

// Expanded after the templates above so that encode and decode are visible to the generated
// overloads.
VELK_TYPES_JSON_DEFINE(EventEnvelope)

Result<EventEnvelope> DecodeEventEnvelope(std::string_view text) {
  // The fast reader is tried first; the nesting check and the full parse run only when it returns
  // false.
  if (EventEnvelope env; json::fast::decode(text, MaxNesting, env)) return env;
  if (auto st = CheckNesting(text); !st) return fail(st.error());
  auto doc = json::parse<json::Ordered>(text);
  if (!doc) return fail(doc.error());
  // Taken out before the record is read, so the reader copies a null in its place.
  nlohmann::ordered_json payload;
  if (doc->is_object()) {
    // The payload is swapped for null in the parsed document, so decoding the record copies a null
    // rather than the whole tree. The real payload is moved in afterwards.
    if (auto it = doc->find("payload"); it != doc->end()) payload = std::exchange(*it, nullptr);
  }
  auto env = json::decodeValue<EventEnvelope>(*doc);
  if (env) env->Payload = std::move(payload);
  return env;
}

std::optional<EventEnvelope> DecodeEventEnvelopeHead(std::string_view text) {
  EventEnvelope env;
  // Captureless, so it passes as a plain function, with the envelope reached through the void
  // pointer.
  auto head = [](json::fast::Value root, void* out) {
    json::fast::Fields f(root);
    if (!f.begin()) throw json::fast::Refused{};  // null: an envelope only once filled in
    decodeHead(f, *static_cast<EventEnvelope*>(out));
    f.run();
  };
  // Fast path only: nullopt whenever the fast reader refuses, with no generic fallback.
  if (!json::fast::decode(text, MaxNesting, head, &env)) return std::nullopt;
  return env;
}

nlohmann::ordered_json EventEnvelopeJSON(EventEnvelope&& v) {
  // The payload leaves `v` before the conversion so it is moved into the result, not copied; `v`
  // is left with a null payload.
  auto payload = std::exchange(v.Payload, nullptr);
  nlohmann::ordered_json j(v);
  j["payload"] = std::move(payload);
  return j;
}
// The remaining records need only the generated overloads.
VELK_TYPES_JSON_DEFINE(InputEnvelope)
VELK_TYPES_JSON_DEFINE(ReferencedDocument)
VELK_TYPES_JSON_DEFINE(AttachmentRef)
VELK_TYPES_JSON_DEFINE(TurnInput)
VELK_TYPES_JSON_DEFINE(PolicyRule)
VELK_TYPES_JSON_DEFINE(ClarificationAnswerInput)

}  // namespace velk::types
