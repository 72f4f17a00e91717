/*
 * Builds the user's input envelopes. Each public maker fills its own payload type and passes it to
 * one shared helper, which stamps a fresh input id, the channel, the type, the client source and
 * the origin id. The Manager methods are thin wrappers. They read the channel through
 * activityChannelID() under the lock and use the origin id fixed at construction, so an envelope
 * made before setActivityChannel carries an empty channel.
 */
#include "ids/ids.hpp"
#include "relay/relay.hpp"

namespace velk::relay {

namespace {

std::string newInputID() { return ids::New(); }

types::InputEnvelope envelope(const std::string& activityChannelID, const std::string& originID, const char* type,
                              nlohmann::ordered_json payload) {
  types::InputEnvelope env;
  // A new id on every call, even for an identical question; PublishInput uses it as the
  // deduplication id, so only a resend of this same envelope object is stored once.
  env.InputID = newInputID();
  env.ActivityChannelID = activityChannelID;
  env.Type = type;
  env.Payload = std::move(payload);
  env.Source = types::ClientSourceZuzo;
  env.OriginID = originID;
  return env;
}

}  // namespace

types::InputEnvelope MakeTurnEnvelopeWithAttachments(const std::string& activityChannelID, const std::string& originID,
                                                     const std::string& question,
                                                     const std::vector<types::AttachmentRef>& attachments, bool voice) {
  types::TurnInput turn;
  turn.Question = question;
  turn.Attachments = attachments;
  // Voice is set after the helper because only turns carry it; the other envelope kinds keep the
  // struct's default.
  auto env = envelope(activityChannelID, originID, types::InputTypeTurn, nlohmann::ordered_json(turn));
  env.Voice = voice;
  return env;
}

types::InputEnvelope MakeClarificationEnvelope(const std::string& activityChannelID, const std::string& originID,
                                               const std::string& clarificationID, const std::string& answer) {
  types::ClarificationAnswerInput in;
  in.ClarificationID = clarificationID;
  in.Answer = answer;
  return envelope(activityChannelID, originID, types::InputTypeClarificationAnswer, nlohmann::ordered_json(in));
}

types::InputEnvelope MakeCancelEnvelope(const std::string& activityChannelID, const std::string& originID) {
  // A cancel carries a JSON null payload rather than an empty object.
  return envelope(activityChannelID, originID, types::InputTypeCancel, nullptr);
}

types::InputEnvelope Manager::turnEnvelope(const std::string& question,
                                           const std::vector<types::AttachmentRef>& attachments, bool voice) const {
  return MakeTurnEnvelopeWithAttachments(activityChannelID(), originID_, question, attachments, voice);
}

types::InputEnvelope Manager::clarificationEnvelope(const std::string& clarificationID,
                                                    const std::string& answer) const {
  return MakeClarificationEnvelope(activityChannelID(), originID_, clarificationID, answer);
}

types::InputEnvelope Manager::cancelEnvelope() const { return MakeCancelEnvelope(activityChannelID(), originID_); }

}  // namespace velk::relay
