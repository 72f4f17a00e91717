// The first byte picks a record; the rest is decoded as that record's JSON. Whatever
// decodes must re-encode, PlainText must accept every decoded answer, and the fast
// decoders (straight from the text, the relay's moving one and its head-only one)
// must agree with the generic one: the same record or the same error text.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>

#include "brainapi/client.hpp"
#include "types/types.hpp"

namespace {

using namespace velk;

template <class T>
void roundTrip(std::string_view text) {
  auto r = types::Decode<T>(text);
  auto generic = types::DecodeGeneric<T>(text);
  if (r.has_value() != generic.has_value()) __builtin_trap();
  if (!r && r.error().text() != generic.error().text()) __builtin_trap();
  if (r && !json::identical(json::Ordered(*r), json::Ordered(*generic))) __builtin_trap();
  if (!r) return;
  auto out = json::Ordered(*r).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  (void)out;
}

void eventEnvelope(std::string_view text) {
  roundTrip<types::EventEnvelope>(text);
  auto generic = types::Decode<types::EventEnvelope>(text);
  auto moving = types::DecodeEventEnvelope(text);
  if (generic.has_value() != moving.has_value()) __builtin_trap();
  if (generic && types::EventEnvelopeJSON(std::move(*moving)) != json::Ordered(*generic)) __builtin_trap();
  // A head the relay passes on as received is one the generic decoder takes too.
  if (auto head = types::DecodeEventEnvelopeHead(text)) {
    if (!generic || head->EventID != generic->EventID || head->EventType != generic->EventType ||
        head->ConversationID != generic->ConversationID || head->ConversationName != generic->ConversationName ||
        head->ActivityChannelID != generic->ActivityChannelID) {
      __builtin_trap();
    }
  }
}

void answers(std::string_view text) {
  auto r = types::Decode<types::ConversationSnapshot>(text);
  if (!r) return;
  for (const auto& t : r->Turns) {
    if (t.Answer) (void)types::PlainText(*t.Answer);
  }
  (void)json::Ordered(*r).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 12) {
    case 0: eventEnvelope(text); break;
    case 1: roundTrip<types::InputEnvelope>(text); break;
    case 2: answers(text); break;
    case 3: roundTrip<types::ConversationList>(text); break;
    case 4: roundTrip<types::ConversationStatus>(text); break;
    case 5: roundTrip<types::RichAnswer>(text); if (auto a = types::Decode<types::RichAnswer>(text)) (void)types::PlainText(*a); break;
    case 6: roundTrip<types::LocalWorkerList>(text); roundTrip<types::ACPBridgeList>(text); break;
    case 7: roundTrip<types::ConversationCreated>(text); roundTrip<types::AttachmentUploaded>(text); break;
    case 8: roundTrip<types::SpeechConfigResponse>(text); roundTrip<types::SpeechSpeakJob>(text); break;
    case 9: roundTrip<types::ModelProfile>(text); roundTrip<types::UserToolPolicyEntry>(text); break;
    case 10: roundTrip<types::TurnInput>(text); roundTrip<types::ClarificationAnswerInput>(text); break;
    default: roundTrip<types::PendingClarification>(text); roundTrip<types::SpeechTranscript>(text); break;
  }
  return 0;
}
