// The page-facing records: how each wire record of the service becomes what the page
// reads, written as JSON exactly as the page receives it.

#include <gtest/gtest.h>

#include "app/app.hpp"
#include "types/speech.hpp"
#include "types/codec.hpp"
#include "types/types.hpp"

namespace velk::app {
namespace {

using Json = nlohmann::ordered_json;

// Decodes a wire record; on failure the test is marked failed with the text and the error, and a
// default T is returned so the comparison that follows fails too instead of the test stopping.
template <class T>
T decodeWire(const std::string& text) {
  auto r = types::Decode<T>(text);
  EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().text());
  return r ? *r : T{};
}

// As the bridge writes it into a reply.
template <class T>
std::string page(const T& v) {
  // Every comparison is against this exact text, so key order, omitted keys and escaping all
  // count.
  return json::toText(v);
}

// Times keep the offset's own wall clock and are cut, not rounded, to minutes: 22:15:59.9+05:30
// becomes 22:15. Keys come out in a fixed order (id, name, primary_document_id, pinned,
// updated_at, turn_count, mode, profile, repo_binding, type); active_profile_id is written as
// profile, and host and acp_bridge are dropped.
TEST(Records, ConversationFromListItem) {
  struct Case {
    std::string wire, want;
  } cases[] = {
      // No name: the key stays, empty. pinned_at of any value pins.
      {R"x({"id":"c1","pinned_at":"2026-01-02T03:04:05Z","updated_at":"2026-03-04T22:15:59.9+05:30","turn_count":3})x",
       R"x({"id":"c1","name":"","pinned":true,"updated_at":"2026-03-04 22:15","turn_count":3})x"},
      {R"x({"id":"c2","name":"Plans","primary_document_id":"d1","updated_at":"2026-03-04T10:00:00Z","turn_count":0,
           "active_profile_id":"p1","mode":"code","repo_binding":"git@x:y","host":"h","type":"acp","acp_bridge":"b"})x",
       R"x({"id":"c2","name":"Plans","primary_document_id":"d1","pinned":false,"updated_at":"2026-03-04 10:00","turn_count":0,"mode":"code","profile":"p1","repo_binding":"git@x:y","type":"acp"})x"},
      // A missing time is the zero time in the display layout.
      {R"x({"id":"c3","name":"","turn_count":1})x",
       R"x({"id":"c3","name":"","pinned":false,"updated_at":"0001-01-01 00:00","turn_count":1})x"},
  };
  // Each case is decoded from its wire text and written again, and a mismatch reports the wire
  // text it came from.
  for (auto& c : cases) {
    EXPECT_EQ(page(conversationFromItem(decodeWire<types::ConversationListItem>(c.wire))), c.want) << c.wire;
  }
}

TEST(Records, ConversationFromCreatedKeepsOnlyIdTimeModeAndType) {
  // created_at is ignored; updated_at 07:08:09-04:00 shows as 07:08, and primary_document_id is
  // dropped although present.
  auto created = decodeWire<types::ConversationCreated>(
      R"x({"id":"n1","created_at":"2026-05-06T07:08:09Z","updated_at":"2026-05-06T07:08:09-04:00","primary_document_id":"d9","mode":"book","type":"acp"})x");
  EXPECT_EQ(page(conversationFromCreated(created)),
            R"x({"id":"n1","name":"","pinned":false,"updated_at":"2026-05-06 07:08","turn_count":0,"mode":"book","type":"acp"})x");
}

// A worker's label is the host, then ' · ' and its first repo with +N for the other repos, or its
// root when it has no repos; ' (offline)' follows when live is false. busy is true for w1, which
// lists a conversation, and false where none is listed; branch and conversations are not written.
TEST(Records, WorkersAndBridges) {
  struct Case {
    std::string wire, want;
  } workers[] = {
      {R"x({"worker_id":"w1","host":"h","repos":["a","b","c"],"live":true,"conversations":["c1"]})x",
       R"x({"worker_id":"w1","host":"h","repos":["a","b","c"],"live":true,"busy":true,"label":"h · a +2"})x"},
      {R"x({"worker_id":"w2","host":"h","root":"/src","repos":["a","b"],"live":false,"branch":"main"})x",
       R"x({"worker_id":"w2","host":"h","root":"/src","repos":["a","b"],"live":false,"busy":false,"label":"h · a +1 (offline)"})x"},
      {R"x({"worker_id":"w3","host":"h","root":"/src","repos":["only"],"live":true})x",
       R"x({"worker_id":"w3","host":"h","root":"/src","repos":["only"],"live":true,"busy":false,"label":"h · only"})x"},
      {R"x({"worker_id":"w4","host":"h","root":"/home/me","live":true})x",
       R"x({"worker_id":"w4","host":"h","root":"/home/me","live":true,"busy":false,"label":"h · /home/me"})x"},
      {R"x({"worker_id":"w5","host":"h","live":true})x",
       R"x({"worker_id":"w5","host":"h","live":true,"busy":false,"label":"h"})x"},
  };
  // The five workers step down the label's sources: several repos, two repos with the offline
  // suffix, one repo, root only, then host alone.
  for (auto& c : workers) EXPECT_EQ(page(workerFromItem(decodeWire<types::LocalWorkerItem>(c.wire))), c.want);

  // A bridge is labelled 'profile · host' only when both are present, so b2 with a profile alone
  // falls back to its id; last_used_at is dropped while default_cwd is kept.
  Case bridges[] = {
      {R"x({"bridge_id":"b1","profile":"claude","host":"laptop","live":true,"last_used_at":"2026-01-01T00:00:00Z"})x",
       R"x({"bridge_id":"b1","profile":"claude","host":"laptop","live":true,"label":"claude · laptop"})x"},
      {R"x({"bridge_id":"b2","profile":"claude","default_cwd":"/w","live":true})x",
       R"x({"bridge_id":"b2","profile":"claude","default_cwd":"/w","live":true,"label":"b2"})x"},
      {R"x({"bridge_id":"b3","host":"box","live":false})x",
       R"x({"bridge_id":"b3","host":"box","live":false,"label":"b3 (offline)"})x"},
  };
  for (auto& c : bridges) EXPECT_EQ(page(bridgeFromItem(decodeWire<types::ACPBridgeItem>(c.wire))), c.want);
}

TEST(Records, WorkerStatus) {
  auto s = decodeWire<types::ConversationStatus>(
      R"x({"id":"c","mode":"code","repo_binding":"r","repo_binding_state":"bound","workspace_mismatch":true,
          "attached_worker_id":"w1","local_worker_live":true,"dev_worker_reachable":false,
          "created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"})x");
  // live comes from local_worker_live; repo binding, reachability and times are dropped.
  EXPECT_EQ(page(workerStatusFrom(s)), R"x({"attached_worker_id":"w1","live":true,"mode":"code","workspace_mismatch":true})x");
  // A default status writes only the two booleans; the empty worker id and mode are left out.
  EXPECT_EQ(page(workerStatusFrom({})), R"x({"live":false,"workspace_mismatch":false})x");
}

// Only a turn whose answer has blocks gets an answer key, while a summary is kept even without
// blocks. The turn's source and role pass through but the answer's source, model and provider do
// not, and each time is cut to minutes in its own offset.
TEST(Records, HistoryFromSnapshot) {
  // A pending clarification drops expires_at and writes allow_always after the tool calls; each
  // tool call keeps name and arguments only, and empty arguments are left out, as for noop.
  struct Case {
    const char* name;
    std::string wire, want;
  } cases[] = {
      {"no turns: an empty array, no name key",
       R"x({"id":"c1","user_id":"u","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z","turns":[]})x",
       R"x({"conversation_id":"c1","turns":[]})x"},
      {"turns with and without answers; a summary without blocks",
       R"x({"id":"c2","user_id":"u","name":"N","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z",
           "turns":[
             {"id":"t1","turn_number":1,"question":"q1","source":"cli","role":"user","model":"m","provider":"p",
              "created_at":"2026-02-03T04:05:06+01:00",
              "answer":{"blocks":[{"type":"paragraph","content":"Hello."}],"source":"agent","short_summary":"greets"}},
             {"id":"t2","turn_number":2,"question":"q2","created_at":"2026-02-03T05:00:00Z",
              "answer":{"blocks":[],"source":"agent","short_summary":"only a summary"}},
             {"id":"t3","turn_number":3,"question":"","created_at":"2026-02-03T06:00:00Z"}]})x",
       R"x({"conversation_id":"c2","name":"N","turns":[)x"
       R"x({"turn_id":"t1","turn_number":1,"question":"q1","answer":"Hello.","blocks":[{"type":"paragraph","content":"Hello."}],"short_summary":"greets","source":"cli","created_at":"2026-02-03 04:05","role":"user"},)x"
       R"x({"turn_id":"t2","turn_number":2,"question":"q2","short_summary":"only a summary","created_at":"2026-02-03 05:00"},)x"
       R"x({"turn_id":"t3","turn_number":3,"question":"","created_at":"2026-02-03 06:00"}]})x"},
      {"the rich answer's blocks go beside its plain text, every member in the wire's order",
       R"x({"id":"c5","user_id":"u","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z",
           "turns":[{"id":"t1","turn_number":1,"question":"q","created_at":"2026-02-03T04:05:06Z",
             "answer":{"source":"agent","blocks":[
               {"type":"heading","level":2,"content":"Plan"},
               {"type":"code","language":"go","lines":["x","y"]},
               {"type":"list","ordered":true,"items":[[{"type":"paragraph","content":"a"},{"type":"list","items":[[{"type":"paragraph","content":"b"}]]}]]},
               {"type":"table","headers":["k","v"],"rows":[["1","2"]]},
               {"type":"note","note_kind":"warning","content":"Careful \"now\""}]}}]})x",
       R"x({"conversation_id":"c5","turns":[{"turn_id":"t1","turn_number":1,"question":"q","answer":"Plan\nx\ny\n\n1. a\n\nk\tv\n1\t2\n\nCareful \"now\"",)x"
       R"x("blocks":[{"type":"heading","content":"Plan","level":2},{"type":"code","language":"go","lines":["x","y"]},)x"
       R"x({"type":"list","ordered":true,"items":[[{"type":"paragraph","content":"a"},{"type":"list","items":[[{"type":"paragraph","content":"b"}]]}]]},)x"
       R"x({"type":"table","headers":["k","v"],"rows":[["1","2"]]},{"type":"note","content":"Careful \"now\"","note_kind":"warning"}],)x"
       R"x("created_at":"2026-02-03 04:05"}]})x"},
      {"pending clarification without tool calls, and an active task",
       R"x({"id":"c3","user_id":"u","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z","turns":[],
           "pending_clarification":{"clarification_id":"k1","question":"Which?","expires_at":"2026-01-01T00:00:00Z"},
           "active_task":{"task_id":"T","kind":"turn","status":"running","model":"m",
                          "started_at":"2026-01-01T10:11:12-07:00","last_activity_at":"2026-01-01T10:12:00-07:00"}})x",
       R"x({"conversation_id":"c3","turns":[],"pending_clarification":{"clarification_id":"k1","question":"Which?"},)x"
       R"x("active_task":{"task_id":"T","kind":"turn","status":"running","model":"m","started_at":"2026-01-01 10:11","last_activity_at":"2026-01-01 10:12"}})x"},
      {"pending tool calls keep name and arguments only",
       R"x({"id":"c4","user_id":"u","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z","turns":[],
           "pending_clarification":{"clarification_id":"k2","question":"Run?","allow_always":true,
             "expires_at":"2026-01-01T00:00:00Z",
             "pending_tool_calls":[{"id":"x","name":"bash","arguments":{"cmd":"ls"},"steps":[{"text":"ls","tier":"safe"}]},
                                   {"id":"y","name":"noop","arguments":{}}]}})x",
       R"x({"conversation_id":"c4","turns":[],"pending_clarification":{"clarification_id":"k2","question":"Run?",)x"
       R"x("pending_tool_calls":[{"name":"bash","arguments":{"cmd":"ls"}},{"name":"noop"}],"allow_always":true}})x"},
  };
  // In the rich-answer case the plain text keeps the ordered item as '1. a' but not its nested
  // 'b', the table becomes tab-separated rows, and the written blocks put content before level and
  // note_kind, unlike the wire.
  for (auto& c : cases) {
    EXPECT_EQ(page(historyFromSnapshot(decodeWire<types::ConversationSnapshot>(c.wire))), c.want) << c.name;
  }
}

// The default voice's label comes from the first voice with that id and a non-empty label, so the
// unlabelled v1 is passed over and One wins over Later; an unlisted default voice writes no label.
TEST(Records, SpeechConfigAndDefaultVoiceLabel) {
  struct Case {
    const char* name;
    std::string wire, want;
  } cases[] = {
      {"the first labelled entry of the default voice wins",
       R"x({"stt":{"available":true,"model":"whisper"},"tts":{"available":true,"model":"piper","default_voice":"v1",
           "voices":[{"id":"v0","label":"Zero"},{"id":"v1"},{"id":"v1","label":"One"},{"id":"v1","label":"Later"}]},
           "limits":{"max_audio_bytes":1000,"max_text_chars":50}})x",
       R"x({"stt_available":true,"stt_model":"whisper","tts_available":true,"tts_model":"piper","default_voice":"v1","default_voice_label":"One","max_audio_bytes":1000,"max_text_chars":50})x"},
      {"nothing available",
       R"x({"stt":{"available":false},"tts":{"available":false},"limits":{"max_audio_bytes":0,"max_text_chars":0}})x",
       R"x({"stt_available":false,"tts_available":false})x"},
      {"default voice not listed",
       R"x({"stt":{"available":false},"tts":{"available":true,"default_voice":"v9","voices":[{"id":"v1","label":"One"}]},
           "limits":{"max_audio_bytes":0,"max_text_chars":0}})x",
       R"x({"stt_available":false,"tts_available":true,"default_voice":"v9"})x"},
  };
  // When nothing is available, models, voice and the zero limits are all left out, leaving only
  // the two booleans.
  for (auto& c : cases) {
    EXPECT_EQ(page(speechConfigStatusFrom(decodeWire<types::SpeechConfigResponse>(c.wire))), c.want) << c.name;
  }
  // A transcript always writes text, even empty, but leaves out an empty language, a zero duration
  // and an empty model.
  EXPECT_EQ(page(SpeechTranscriptResult{"hi", "", 0, ""}), R"x({"text":"hi"})x");
  EXPECT_EQ(page(SpeechTranscriptResult{"", "en", 1200, "w"}), R"x({"text":"","language":"en","duration_ms":1200,"model":"w"})x");
}

// Unlike the records above, these write every key: an absent optional becomes null, an empty map
// {}, and default strings and booleans appear as empty and false.
TEST(Records, SettingsRecordsWriteEveryKey) {
  EXPECT_EQ(page(SettingsProfileDetail{"p", "Fast", std::nullopt, "0001-01-01 00:00"}),
            R"x({"id":"p","name":"Fast","overrides":null,"updated_at":"0001-01-01 00:00"})x");
  EXPECT_EQ(page(SettingsProfileDetail{"p", "Fast", std::map<std::string, std::string>{}, "x"}),
            R"x({"id":"p","name":"Fast","overrides":{},"updated_at":"x"})x");
  // Role options follow the same rule: absent options write null, a list writes its members, and
  // an empty default model still appears.
  EXPECT_EQ(page(SettingsRoleOption{"coder", "m1", std::nullopt}), R"x({"role":"coder","default_model":"m1","options":null})x");
  EXPECT_EQ(page(SettingsRoleOption{"coder", "", std::vector<std::string>{"a"}}),
            R"x({"role":"coder","default_model":"","options":["a"]})x");
  EXPECT_EQ(page(SettingsUserProfile{}), R"x({"display_name":"","timezone":""})x");
  EXPECT_EQ(page(SettingsPolicy{}),
            R"x({"id":"","repo_url":"","tool_name":"","match_type":"","match_pattern":"","auto_approve":false,"created_at":""})x");
  // A default attachment reference also writes all three members as empty strings.
  EXPECT_EQ(page(types::AttachmentRef{}), R"x({"id":"","mime_type":"","filename":""})x");
}

}  // namespace
}  // namespace velk::app
