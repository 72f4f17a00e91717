/*
 * Checks how the conversation, status and answer records encode to and decode from JSON: which
 * fields are left out when absent, which are always written (zero times, null lists), and what
 * errors malformed input gives. Encoding goes through json::Ordered, so keys come out in a fixed
 * order and whole strings can be compared. Decoding goes through json::decode or Decode, which
 * return a Result whose error text names the field at fault. The last test pushes the same numeric
 * texts through three different whole-number fields and expects identical wording, with only the
 * field name changed.
 */
#include <gtest/gtest.h>

#include "base/format.hpp"

#include "base/json.hpp"
#include "types/types.hpp"

namespace velk::types {
namespace {

// Ordered encoding writes keys in a fixed order, which is what lets every test below compare exact
// JSON text.
std::string dump(const auto& v) { return json::Ordered(v).dump(); }

TEST(Records, ConversationCreateRequestLeavesOutAbsentFields) {
  // An empty Mode is still written: presence, not emptiness, decides whether this field appears,
  // while an unset Mode gives no key at all.
  EXPECT_EQ(dump(ConversationCreateRequest{.Mode = "code"}), R"({"mode":"code"})");
  EXPECT_EQ(dump(ConversationCreateRequest{.Mode = ""}), R"({"mode":""})");
  EXPECT_EQ(dump(ConversationCreateRequest{.Type = "acp", .ACPBridge = "b1"}), R"({"type":"acp","acp_bridge":"b1"})");
}

TEST(Records, SnapshotListsAndOptionals) {
  // The two inputs give an explicit null and a missing key for turns; both must decode to an empty
  // list, and ActiveTask stays unset.
  for (const char* turns : {R"(,"turns":null)", ""}) {
    auto s = json::decode<ConversationSnapshot>(std::string(R"({"id":"c","user_id":"u")") + turns + "}");
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_TRUE(s->Turns.empty());
    EXPECT_FALSE(s->ActiveTask);
  }

  // Every nested record is filled once, and an unknown top-level key is added that decoding must
  // skip rather than reject.
  auto s = json::decode<ConversationSnapshot>(R"({
    "id":"c","user_id":"u","name":"","pinned_at":null,"created_at":"2024-05-01T10:00:00.5+02:00",
    "turns":[{"id":"t","turn_number":3,"question":"q","answer":{"blocks":[{"type":"paragraph","content":"A"}],"source":"s"},
              "source":"zuzo","created_at":"2024-05-01T08:00:01Z"}],
    "active_task":{"task_id":"k","kind":"turn","status":"running","model":"m",
                   "started_at":"2024-05-01T08:00:02Z","last_activity_at":"2024-05-01T08:00:03Z"},
    "active_proposal":{"id":"p","description":"d","status":"open","created_at":"2024-05-01T08:00:04Z",
                       "files":[{"id":"f","file_path":"a.go","proposed_content":"x","is_delete":false}]},
    "pending_clarification":{"clarification_id":"q1","question":"ok?","expires_at":"2024-05-01T09:00:00Z",
                             "pending_tool_calls":[{"id":"tc","name":"bash","arguments":{"cmd":"ls"},
                                                    "steps":[{"text":"ls","tier":"safe"}]}],"allow_always":true},
    "last_event_id":"e9","unknown":{"x":1}})");
  ASSERT_TRUE(s) << s.error().text();
  ASSERT_TRUE(s->Name.has_value());  // an empty optional text is still present
  EXPECT_EQ(*s->Name, "");
  EXPECT_FALSE(s->Slug.has_value());
  EXPECT_FALSE(s->PinnedAt.has_value());
  // The fractional second and the non-UTC offset survive decoding, so rfc3339() gives back the
  // input text rather than a normalised form.
  EXPECT_EQ(s->CreatedAt.rfc3339(), "2024-05-01T10:00:00.5+02:00");
  // updated_at is missing from the input, so the time keeps its zero value.
  EXPECT_TRUE(s->UpdatedAt.isZero());
  ASSERT_EQ(s->Turns.size(), 1u);
  EXPECT_EQ(s->Turns[0].TurnNumber, 3);
  EXPECT_EQ(PlainText(*s->Turns[0].Answer), "A");
  EXPECT_EQ(s->ActiveTask->Status, "running");
  // The file entry has no original_content key, so the optional stays empty.
  EXPECT_FALSE(s->ActiveProposal->Files[0].OriginalContent.has_value());
  EXPECT_EQ(s->PendingClarification->PendingToolCalls[0].Arguments.at("cmd"), "ls");
  EXPECT_TRUE(s->PendingClarification->AllowAlways);

  // Re-encoding keeps the present-but-empty name, writes the zero time for an unset
  // time and leaves out the absent optionals.
  auto out = dump(*s);
  EXPECT_NE(out.find(R"("name":"",)"), std::string::npos) << out;
  EXPECT_NE(out.find(R"("updated_at":"0001-01-01T00:00:00Z")"), std::string::npos) << out;
  EXPECT_EQ(out.find("slug"), std::string::npos) << out;
  EXPECT_EQ(out.find("pinned_at"), std::string::npos) << out;
  // The file entry re-encodes without original_content: an absent optional leaves no key, while
  // is_delete is written even when false.
  EXPECT_NE(out.find(R"({"id":"f","file_path":"a.go","proposed_content":"x","is_delete":false})"), std::string::npos) << out;

  // A default snapshot shows what is always written: both ids, both times as the zero time, and
  // turns as null; every optional is left out.
  EXPECT_EQ(dump(ConversationSnapshot{}),
            R"({"id":"","user_id":"","created_at":"0001-01-01T00:00:00Z","updated_at":"0001-01-01T00:00:00Z","turns":null})");
}

TEST(Records, StatusWorkersBridgesAndAnswers) {
  // Every non-optional field is written even when empty, false or zero. Only the fields set here
  // differ from the defaults.
  EXPECT_EQ(dump(ConversationStatus{.ID = "c", .Mode = "code", .LocalWorkerLive = true}),
            R"({"id":"c","mode":"code","repo_binding":"","repo_binding_state":"","workspace_mismatch":false,)"
            R"("local_worker_live":true,"dev_worker_reachable":false,"created_at":"0001-01-01T00:00:00Z",)"
            R"("updated_at":"0001-01-01T00:00:00Z"})");
  EXPECT_EQ(dump(LocalWorkerItem{.WorkerID = "w", .Host = "h"}), R"({"worker_id":"w","host":"h","live":false})");
  // An empty bridge list encodes as null, not as an empty array.
  EXPECT_EQ(dump(ACPBridgeList{}), R"({"bridges":null})");
  auto b = json::decode<ACPBridgeList>(R"({"bridges":[{"bridge_id":"b","live":true,"last_used_at":"2024-01-02T03:04:05Z"}]})");
  ASSERT_TRUE(b) << b.error().text();
  // last_used_at is an optional time; it is present in the input, so dereferencing it here is
  // valid.
  EXPECT_EQ(b->Bridges[0].LastUsedAt->rfc3339(), "2024-01-02T03:04:05Z");
  EXPECT_EQ(dump(AttachmentUploaded{.AttachmentID = "a", .SizeBytes = 5}),
            R"({"attachment_id":"a","filename":"","mime_type":"","size_bytes":5,"created_at":"0001-01-01T00:00:00Z"})");
}

TEST(Records, WrongTypesAreErrorsNamingTheField) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {R"({"conversations":{}})", "field conversations"},
      {R"({"conversations":[{"turn_count":"3"}]})", "field turn_count"},
      {R"({"conversations":[{"updated_at":"yesterday"}]})", "yesterday"},
      {R"({"conversations":[5]})", "cannot unmarshal number into ConversationListItem"},
      {R"({"conversations":[{"pinned_at":12}]})", "field pinned_at"},
  };
  // Each input breaks the list at a different depth. The error must mention the field, the bad
  // value for an unparsable time, or the target type for an element that is not an object.
  for (const auto& c : cases) {
    auto r = json::decode<ConversationList>(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_NE(r.error().text().find(c.want), std::string::npos) << c.in << " -> " << r.error().text();
  }
}

// Whole-number fields take JSON integers in range only: the library's conversion would
// truncate a fraction, wrap 2^64-1 to -1 and leave 1e300 undefined.
TEST(Records, WholeNumbersAreIntegersInRange) {
  struct Case {
    std::string value;
    std::string wantErr;  // "" = decodes
    // want is read only when wantErr is empty.
    std::int64_t want = 0;
  } cases[] = {
      {"3", "", 3},
      {"-2", "", -2},
      {"9223372036854775807", "", INT64_MAX},
      {"-9223372036854775808", "", INT64_MIN},
      {"3.0", "json: cannot unmarshal number 3.0 into field %s: not an integer"},
      {"1.5", "json: cannot unmarshal number 1.5 into field %s: not an integer"},
      {"1e300", "json: cannot unmarshal number 1e+300 into field %s: not an integer"},
      {"18446744073709551615", "json: cannot unmarshal number 18446744073709551615 into field %s: out of range"},
      {"9223372036854775808", "json: cannot unmarshal number 9223372036854775808 into field %s: out of range"},
      {"true", "json: cannot unmarshal boolean into field %s"},
  };
  // The exact error text is compared after the field name is put in place of %s. The number is
  // echoed in normal form, so input 1e300 shows as 1e+300.
  auto expect = [](const Case& c, const char* field, const Result<std::int64_t>& got) {
    if (c.wantErr.empty()) {
      ASSERT_TRUE(got) << field << " " << c.value << ": " << got.error().text();
      EXPECT_EQ(*got, c.want) << field;
    } else {
      ASSERT_FALSE(got) << field << " " << c.value;
      EXPECT_EQ(got.error().text(), strfmt(c.wantErr, field)) << c.value;
    }
  };
  // A decode failure becomes a failed Result<int64_t>; otherwise the member is taken, so both
  // outcomes reach expect through one path.
  auto read = [](auto r, auto member) -> Result<std::int64_t> {
    if (!r) return fail(r.error());
    return member(*r);
  };
  for (const auto& c : cases) {
    expect(c, "turn_count",
           read(Decode<ConversationListItem>(R"({"turn_count":)" + c.value + "}"), [](auto& v) { return v.TurnCount; }));
    expect(c, "turn_number",
           read(Decode<TurnSummary>(R"({"turn_number":)" + c.value + "}"), [](auto& v) { return v.TurnNumber; }));
    // Block needs a type to decode, so heading is given alongside the level under test.
    expect(c, "level", read(Decode<Block>(R"({"type":"heading","level":)" + c.value + "}"), [](auto& v) { return v.Level; }));
  }
}

}  // namespace
}  // namespace velk::types
