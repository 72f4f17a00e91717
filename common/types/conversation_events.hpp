#pragma once
// The two envelopes that travel on the bus: events from the agent side to clients,
// and input from clients to the agent side, with the input bodies this client sends.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "types/codec.hpp"

namespace velk::types {

/// The kind of client that produced an input or a turn; this client sends "zuzo".
using ClientSource = std::string;
inline constexpr const char* ClientSourceZuzo = "zuzo";

/// One event published by the agent side.
struct EventEnvelope {
  std::string EventID;
  std::string EventType;
  std::string ConversationID;
  std::string ConversationName;   // omitted when empty
  std::string ActivityChannelID;  // omitted when empty
  nlohmann::ordered_json Payload;  // any JSON value, keys as sent; null when missing
};
VELK_TYPES_JSON(EventEnvelope);

/// Decode<EventEnvelope> for the relay's hot path: the payload, which can be large, is
/// moved out of the parsed document rather than copied.
Result<EventEnvelope> DecodeEventEnvelope(std::string_view text);
/// The envelope's fields but its payload, when `text` is one JSON object (payload
/// included) that decodes as an envelope on the fast path; the payload is left null.
/// Nothing when the text needs DecodeEventEnvelope to decide (or to explain).
std::optional<EventEnvelope> DecodeEventEnvelopeHead(std::string_view text);
/// The envelope's JSON form, its payload moved in rather than copied.
nlohmann::ordered_json EventEnvelopeJSON(EventEnvelope&& v);

/// Input kinds this client publishes.
inline constexpr const char* InputTypeTurn = "turn";
inline constexpr const char* InputTypeClarificationAnswer = "clarification_answer";
inline constexpr const char* InputTypeCancel = "cancel";

/// One input published by a client.
struct InputEnvelope {
  std::string InputID;
  std::string ActivityChannelID;  // always written, even when empty
  std::string Type;
  nlohmann::ordered_json Payload;  // null for kinds without a body ("cancel")
  ClientSource Source;     // omitted when empty
  std::string OriginID;    // omitted when empty
  bool Voice = false;      // omitted when false
};
VELK_TYPES_JSON(InputEnvelope);

struct ReferencedDocument {
  std::string SourceID;
  std::string Relationship;
};
VELK_TYPES_JSON(ReferencedDocument);

struct AttachmentRef {
  std::string ID;
  std::string MimeType;
  std::string Filename;
};
VELK_TYPES_JSON(AttachmentRef);

struct TurnInput {
  std::string Question;
  std::vector<ReferencedDocument> References;  // omitted when empty
  std::vector<AttachmentRef> Attachments;      // omitted when empty
};
VELK_TYPES_JSON(TurnInput);

/// An auto-approval rule for a tool.
struct PolicyRule {
  std::string RepoURL;
  std::string ToolName;
  std::string MatchType;
  std::string MatchPattern;
  bool AutoApprove = false;
};
VELK_TYPES_JSON(PolicyRule);

struct ClarificationAnswerInput {
  std::string ClarificationID;
  std::string Answer;
  std::optional<PolicyRule> CreateRule;
};
VELK_TYPES_JSON(ClarificationAnswerInput);

}  // namespace velk::types
