/*
 * Tests the JSON mapping of the conversation event and input types. It checks that an envelope
 * decodes and encodes back in member order without its unknown members, how empty and missing
 * fields are written, and the error text for bad input. It also checks that the moving decoder and
 * encoder agree with the generic ones, and that decoding enforces the nesting limit.
 */
#include <gtest/gtest.h>

#include "base/json.hpp"
#include "types/conversation_events.hpp"

namespace velk::types {
namespace {

// Encodes through ordered JSON, so the expected strings below also fix member order.
std::string dump(const auto& v) { return json::Ordered(v).dump(); }

TEST(EventEnvelope, RoundTripsThroughBothJsonKinds) {
  const char* in =
      R"({"event_id":"e1","event_type":"turn.answer","conversation_id":"c1","conversation_name":"Chat",)"
      R"("activity_channel_id":"ac","payload":{"b":[1,2.5,"x",null,true],"a":{"n":9007199254740993}},"extra":1})";
  auto ev = Decode<EventEnvelope>(in);
  ASSERT_TRUE(ev) << ev.error().text();
  EXPECT_EQ(ev->EventID, "e1");
  EXPECT_EQ(ev->EventType, "turn.answer");
  EXPECT_EQ(ev->ConversationID, "c1");
  EXPECT_EQ(ev->ConversationName, "Chat");
  EXPECT_EQ(ev->ActivityChannelID, "ac");
  EXPECT_EQ(ev->Payload["b"][1], 2.5);
  // Integers above 2^53 are kept exact on this side of the bridge.
  EXPECT_EQ(ev->Payload["a"]["n"].get<std::int64_t>(), 9007199254740993LL);

  // The expected text is the input without "extra":1. Unknown members are dropped, and the rest
  // keep their input order, with "b" still before "a" inside payload.
  EXPECT_EQ(dump(*ev),
            R"({"event_id":"e1","event_type":"turn.answer","conversation_id":"c1","conversation_name":"Chat",)"
            R"("activity_channel_id":"ac","payload":{"b":[1,2.5,"x",null,true],"a":{"n":9007199254740993}}})");

  // Decoded from either kind of JSON value, the payload holds the same content.
  auto unordered = json::Json::parse(in).get<EventEnvelope>();
  // Both sides are converted to json::Json before comparing, so the check is on content, not on
  // which kind of value held it.
  EXPECT_EQ(json::Json(unordered.Payload), json::Json(ev->Payload));
}

TEST(EventEnvelope, EmptyFieldsAndMissingPayload) {
  auto ev = json::decode<EventEnvelope>(R"({"event_id":"e","event_type":"t","conversation_id":""})");
  ASSERT_TRUE(ev) << ev.error().text();
  EXPECT_TRUE(ev->Payload.is_null());
  // The empty conversation_id is still written, the absent conversation_name and
  // activity_channel_id are left out, and the missing payload comes out as null.
  EXPECT_EQ(dump(*ev), R"({"event_id":"e","event_type":"t","conversation_id":"","payload":null})");
}

TEST(EventEnvelope, BadInputIsAnErrorValue) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"({"event_id":1})", "cannot unmarshal number into field event_id"},
      {R"([])", "cannot unmarshal array into EventEnvelope"},
      {R"({"event_id":"a")", "unexpected end of input"},
  };
  for (const auto& c : cases) {
    auto ev = json::decode<EventEnvelope>(c.in);
    ASSERT_FALSE(ev) << c.in;
    EXPECT_NE(ev.error().text().find(c.want), std::string::npos) << ev.error().text();
  }
}

// The relay's moving decoder and encoder must agree with the generic ones on every input.
TEST(EventEnvelope, MovingDecodeAndEncodeMatchTheGenericOnes) {
  // 1200 opening brackets followed by 1200 closing ones: a payload nested 1200 deep, on which both
  // decoders must end the same way.
  const std::string deep = std::string(1200, '[') + std::string(1200, ']');
  const std::string cases[] = {
      R"({"event_id":"e1","event_type":"activity.tool_call","conversation_id":"c1","payload":{"z":1,"a":[1,{"b":null}]}})",
      R"({"payload":[3,2,1],"event_type":"x","extra":true,"conversation_name":"","activity_channel_id":"ch"})",
      R"({"event_id":"e2","payload":null})",
      R"({"event_id":"e3"})",
      R"({"event_id":"e4","payload":"text"})",
      R"(null)",
      R"({"event_id":5,"payload":{}})",
      R"({"payload":{},"conversation_id":["c"]})",
      R"([1,2])",
      R"({"event_id":"e5",)",
      R"({"payload":)" + deep + "}",
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(text.substr(0, 80));
    auto generic = Decode<EventEnvelope>(text);
    auto moving = DecodeEventEnvelope(text);
    // Success must agree; on failure the error texts must match exactly, not just contain the same
    // words.
    ASSERT_EQ(generic.has_value(), moving.has_value());
    if (!generic) {
      EXPECT_EQ(moving.error().text(), generic.error().text());
      continue;
    }
    EXPECT_EQ(EventEnvelopeJSON(std::move(*moving)).dump(), nlohmann::ordered_json(*generic).dump());
  }
}

TEST(InputEnvelope, EncodesInDocumentedOrderAndOmitsEmpty) {
  TurnInput turn{.Question = "hi", .Attachments = {{.ID = "a1", .MimeType = "image/png", .Filename = "x.png"}}};
  InputEnvelope in{.InputID = "01J", .ActivityChannelID = "ac", .Type = InputTypeTurn, .Payload = turn,
                   .Source = ClientSourceZuzo, .OriginID = "01O", .Voice = true};
  EXPECT_EQ(dump(in),
            R"({"input_id":"01J","activity_channel_id":"ac","type":"turn","payload":{"question":"hi","attachments":[)"
            R"({"id":"a1","mime_type":"image/png","filename":"x.png"}]},"source":"zuzo",)"
            R"("origin_id":"01O","voice":true})");

  InputEnvelope cancel{.InputID = "01K", .Type = InputTypeCancel};
  // The cancel input leaves out source, origin_id and voice, but still writes the empty
  // activity_channel_id and a null payload.
  EXPECT_EQ(dump(cancel), R"({"input_id":"01K","activity_channel_id":"","type":"cancel","payload":null})");

  // The payload decodes back as a generic value, and get<TurnInput> then turns it into the typed
  // record.
  auto back = json::decode<InputEnvelope>(dump(in));
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(back->OriginID, "01O");
  EXPECT_TRUE(back->Voice);
  auto payload = back->Payload.get<TurnInput>();
  ASSERT_EQ(payload.Attachments.size(), 1u);
  EXPECT_EQ(payload.Attachments[0].Filename, "x.png");
}

TEST(InputEnvelope, ClarificationAnswerOmitsAbsentRule) {
  ClarificationAnswerInput a{.ClarificationID = "q1", .Answer = "yes"};
  EXPECT_EQ(dump(a), R"({"clarification_id":"q1","answer":"yes"})");
  // An empty match_pattern is still written; only an absent create_rule is left out.
  a.CreateRule = PolicyRule{.RepoURL = "r", .ToolName = "t", .MatchType = "exact", .MatchPattern = "", .AutoApprove = true};
  EXPECT_EQ(dump(a),
            R"({"clarification_id":"q1","answer":"yes","create_rule":{"repo_url":"r","tool_name":"t",)"
            R"("match_type":"exact","match_pattern":"","auto_approve":true}})");
  // An explicit null create_rule decodes to an empty optional, the same as one that is absent.
  auto back = json::decode<ClarificationAnswerInput>(R"({"clarification_id":"q","answer":"a","create_rule":null})");
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->CreateRule.has_value());
}

}  // namespace
}  // namespace velk::types

namespace velk::types {
namespace {

// nested(d) wraps d arrays in one object, which makes d + 1 levels. With MaxNesting - 1 arrays
// that is exactly MaxNesting levels, which is accepted, while 200000 arrays fail with the exact
// depth message.
TEST(Decode, RefusesNestingBeyondTheLimit) {
  auto nested = [](int depth) {
    return R"({"event_id":"e","payload":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  auto deep = Decode<EventEnvelope>(nested(200000));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "exceeded max depth");

  auto fine = Decode<EventEnvelope>(nested(MaxNesting - 1));
  ASSERT_TRUE(fine) << fine.error().text();
  EXPECT_TRUE(fine->Payload.is_array());

  // Brackets inside strings do not count.
  EXPECT_TRUE(CheckNesting(R"({"a":")" + std::string(5000, '[') + R"(\"["})"));
}

}  // namespace
}  // namespace velk::types
