/*
 * Checks the JSON that the turn, clarification and cancel envelope builders produce: exact key
 * order, a fresh 26-character input id for each turn, voice and attachments only when given, empty
 * strings kept as they are, and a null cancel payload.
 */
#include <gtest/gtest.h>

#include "relay/relay.hpp"

namespace velk::relay {
namespace {

using nlohmann::ordered_json;

TEST(Envelopes, TurnClarificationAndCancelForms) {
  auto turn = MakeTurnEnvelopeWithAttachments("ch", "orig", "", {}, false);
  ordered_json j = turn;
  // Comparing the whole dump pins key order, and shows that an empty question with no attachments
  // and voice false adds neither member.
  EXPECT_EQ(j.dump(), R"({"input_id":")" + turn.InputID +
                          R"(","activity_channel_id":"ch","type":"turn","payload":{"question":""},"source":"zuzo","origin_id":"orig"})");
  EXPECT_EQ(turn.InputID.size(), 26u);

  auto voiced = MakeTurnEnvelopeWithAttachments("ch", "orig", "look", {{"a1", "image/png", "p.png"}}, true);
  ordered_json v = voiced;
  EXPECT_EQ(v["voice"], true);
  // Converting to plain json makes this comparison ignore the attachment's key order.
  EXPECT_EQ(nlohmann::json(v["payload"]["attachments"]),
            nlohmann::json::parse(R"([{"id":"a1","mime_type":"image/png","filename":"p.png"}])"));
  // Each call mints its own input id.
  EXPECT_NE(voiced.InputID, turn.InputID);

  ordered_json clar = MakeClarificationEnvelope("", "orig", "cl1", "");
  EXPECT_EQ(clar["activity_channel_id"], "");
  EXPECT_EQ(clar["type"], "clarification_answer");
  EXPECT_EQ(clar["payload"].dump(), R"({"clarification_id":"cl1","answer":""})");
  EXPECT_FALSE(clar.contains("voice"));

  ordered_json cancel = MakeCancelEnvelope("ch", "orig");
  EXPECT_EQ(cancel["type"], "cancel");
  EXPECT_TRUE(cancel["payload"].is_null());
  EXPECT_EQ(cancel["source"], "zuzo");
}

}  // namespace
}  // namespace velk::relay
