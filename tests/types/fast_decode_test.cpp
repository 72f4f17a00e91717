// Records read straight from the text must come out exactly as the generic path
// (parse, then from_json) makes them: the same record, the same "any" values down to
// their number kinds, the same error text. Each case also says whether the fast path
// decides it itself or leaves it to the generic path, so a fast path that quietly
// refused everything would fail here.

#include <gtest/gtest.h>

#include <string>

#include "base/json.hpp"
#include "types/types.hpp"

namespace velk::types {
namespace {

// Which decoder is expected to settle a case: the fast one on its own, or the generic one after
// the fast one declines.
enum class Path { Fast, Generic };

struct Case {
  const char* name;
  std::string text;
  Path path;
};

// Calls fast::decode directly only to learn whether it decided, then requires Decode to match
// DecodeGeneric in success, in error text and in the record. On a success mismatch it prints the
// error of whichever side failed.
template <class T>
void expectSameAsGeneric(const Case& c) {
  SCOPED_TRACE(c.name);
  T fast;
  bool decided = json::fast::decode(c.text, MaxNesting, fast);
  EXPECT_EQ(decided, c.path == Path::Fast);
  auto got = Decode<T>(c.text);
  auto want = DecodeGeneric<T>(c.text);
  ASSERT_EQ(got.has_value(), want.has_value()) << (got ? want.error().text() : got.error().text());
  if (!want) {
    EXPECT_EQ(got.error().text(), want.error().text());
    return;
  }
  // json::identical compares the ordered encodings of both records; both dumps are printed when
  // they differ.
  EXPECT_TRUE(json::identical(json::Ordered(*got), json::Ordered(*want)))
      << json::Ordered(*got).dump() << "\n" << json::Ordered(*want).dump();
}

// For example, nested(3, "[", "]", "1") gives "[[[1]]]".
std::string nested(int depth, const char* open, const char* close, const char* inner) {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  s += inner;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

// Times with a Z, with a fraction and with an offset, a count, and every string member of a
// conversation item.
const char* const kItem =
    R"({"id":"01HZX1","name":"Plans","pinned_at":"2024-05-01T08:00:00Z","updated_at":"2024-05-01T10:00:00.5+02:00",)"
    R"("turn_count":12,"mode":"code","type":"acp","acp_bridge":"b1"})";

TEST(FastDecode, ConversationListAsTheGenericPath) {
  const std::string item = kItem;
  // Unknown members, escapes, null elements and minus zero are decided fast. Repeated keys in a
  // record and every wrong type go to the generic path. With the outer object, nested(998) is 999
  // levels and nested(999) is 1000.
  const Case cases[] = {
      {"a list", R"({"conversations":[)" + item + "," + item + "]}", Path::Fast},
      {"an empty list, a null list, no list", R"({"conversations":[]})", Path::Fast},
      {"null list", R"({"conversations":null})", Path::Fast},
      {"null record", "null", Path::Fast},
      {"unknown members of any shape", R"({"x":[1,{"y":-0}],"conversations":[{"id":"a","z":1e5}]})", Path::Fast},
      {"white space and escaped keys", " {\n\"conv\\u0065rsations\" : [ {\"i\\u0064\":\"\\u00e9\\n\"} ] }\t", Path::Fast},
      {"repeated key: last value", R"({"conversations":[{"id":"a","name":"x","id":"b","name":null}]})", Path::Generic},
      {"repeated list: last one whole", R"({"conversations":[{"id":"a"}],"conversations":[{"name":"n"}]})",
       Path::Generic},
      {"null element is an empty record", R"({"conversations":[null,{"id":"a"}]})", Path::Fast},
      {"minus zero count", R"({"conversations":[{"turn_count":-0}]})", Path::Fast},
      {"fraction count", R"({"conversations":[{"turn_count":1.0}]})", Path::Generic},
      {"text count", R"({"conversations":[{"turn_count":"3"}]})", Path::Generic},
      {"count beyond int64", R"({"conversations":[{"turn_count":18446744073709551615}]})", Path::Generic},
      {"count beyond uint64", R"({"conversations":[{"turn_count":18446744073709551616}]})", Path::Generic},
      {"number id", R"({"conversations":[{"id":5}]})", Path::Generic},
      {"bad time", R"({"conversations":[{"updated_at":"yesterday"}]})", Path::Generic},
      {"time of another type", R"({"conversations":[{"updated_at":7}]})", Path::Generic},
      {"list of another type", R"({"conversations":{}})", Path::Generic},
      {"element of another type", R"({"conversations":[5]})", Path::Generic},
      {"array at the top", "[]", Path::Generic},
      {"text at the top", R"("x")", Path::Generic},
      {"malformed", R"({"conversations":[)", Path::Generic},
      {"trailing garbage", R"({"conversations":[]} x)", Path::Generic},
      {"byte-order mark", "\xEF\xBB\xBF{}", Path::Generic},
      {"no text", "", Path::Generic},
      {"invalid UTF-8", "{\"conversations\":[{\"id\":\"\xFF\"}]}", Path::Generic},
      {"lone surrogate", R"({"conversations":[{"id":"\udc00"}]})", Path::Generic},
      {"escaped NUL is text", R"({"conversations":[{"id":"a\u0000b"}]})", Path::Fast},
      {"raw NUL after the value", std::string("{}\0", 3), Path::Generic},
      {"nested 999 deep", R"({"x":)" + nested(998, "[", "]", "1") + "}", Path::Fast},
      // The parser stops one level short of the limit; the generic path takes that one.
      {"nested 1000 deep", R"({"x":)" + nested(999, "[", "]", "1") + "}", Path::Generic},
      {"nested 1001 deep", R"({"x":)" + nested(1000, "[", "]", "1") + "}", Path::Generic},
      {"nested 1001 deep in objects", nested(1001, R"({"a":)", "}", "1"), Path::Generic},
  };
  for (const auto& c : cases) expectSameAsGeneric<ConversationList>(c);
}

TEST(FastDecode, SnapshotAsTheGenericPath) {
  // A turn whose answer uses the paragraph, list, code and table block kinds, including a list
  // item that is empty.
  const std::string turn =
      R"({"id":"t","turn_number":3,"question":"q","answer":{"blocks":[{"type":"paragraph","content":"A"},)"
      R"({"type":"list","ordered":true,"items":[[{"type":"paragraph","content":"x"}],[]]},)"
      R"({"type":"code","language":"go","lines":["a","b"]},{"type":"table","headers":["h"],"rows":[["1"],["2"]]}],)"
      R"("source":"s","short_summary":"S"},"role":"assistant","source":"zuzo","created_at":"2024-05-01T08:00:01Z"})";
  // The repeated "cmd" inside arguments is still decided fast, while a repeated active_task record
  // goes to the generic path.
  const Case cases[] = {
      {"a history",
       R"({"id":"c","user_id":"u","name":"","pinned_at":null,"created_at":"2024-05-01T10:00:00.5+02:00","turns":[)" +
           turn + "," + turn +
           R"(],"active_task":{"task_id":"k","kind":"turn","status":"running","model":"m",)"
           R"("started_at":"2024-05-01T08:00:02Z","last_activity_at":"2024-05-01T08:00:03Z"},)"
           R"("active_proposal":{"id":"p","description":"d","status":"open","created_at":"2024-05-01T08:00:04Z",)"
           R"("files":[{"id":"f","file_path":"a.go","original_content":"o","proposed_content":"x","is_delete":true}]},)"
           R"("pending_clarification":{"clarification_id":"q1","question":"ok?","expires_at":"2024-05-01T09:00:00Z",)"
           R"("pending_tool_calls":[{"id":"tc","name":"bash","arguments":{"cmd":"ls","cmd":"pwd","a":""},)"
           R"("steps":[{"text":"ls","tier":"safe"}]}],"allow_always":true},"last_event_id":"e9"})",
       Path::Fast},
      {"repeated record: last one whole",
       R"({"active_task":{"task_id":"k","kind":"turn"},"active_task":{"status":"s"}})", Path::Generic},
      {"argument of another type", R"({"pending_clarification":{"pending_tool_calls":[{"arguments":{"a":1}}]}})",
       Path::Generic},
      {"null argument", R"({"pending_clarification":{"pending_tool_calls":[{"arguments":{"a":null}}]}})",
       Path::Generic},
      {"null line", R"({"turns":[{"answer":{"blocks":[{"lines":["a",null]}]}}]})", Path::Generic},
      {"null item list", R"({"turns":[{"answer":{"blocks":[{"items":[null]}]}}]})", Path::Generic},
      {"flag of another type", R"({"active_proposal":{"files":[{"is_delete":0}]}})", Path::Generic},
      {"level beyond int64", R"({"turns":[{"answer":{"blocks":[{"level":-9223372036854775809}]}}]})",
       Path::Generic},
  };
  for (const auto& c : cases) expectSameAsGeneric<ConversationSnapshot>(c);
}

TEST(FastDecode, EnvelopePayloadKeepsNumberKindsAndKeyOrder) {
  // The first case is decided fast even with the largest uint64, -0.0, 1e-400 and a repeated "k".
  // Minus zero as an integer, integers beyond uint64 and 1e400 go to the generic path.
  const Case cases[] = {
      {"payload of every kind",
       R"({"event_id":"e","event_type":"t","conversation_id":"c","payload":{"z":1,"a":[true,false,null,"s"],)"
       R"("n":-1,"u":18446744073709551615,"f":1.5,"g":-0.0,"e":1e-400,"k":1,"k":{"x":2}}})",
       Path::Fast},
      {"null payload", R"({"event_type":"t","payload":null})", Path::Fast},
      {"no payload", R"({"event_type":"t"})", Path::Fast},
      {"zero payload", R"({"payload":0})", Path::Fast},
      {"minus zero payload", R"({"payload":-0})", Path::Generic},
      {"minus zero in an array", R"({"payload":[0,-0]})", Path::Generic},
      {"payload integer beyond uint64", R"({"payload":18446744073709551616})", Path::Generic},
      {"payload number beyond double", R"({"payload":1e400})", Path::Generic},
      {"id of another type", R"({"conversation_id":1,"payload":{}})", Path::Generic},
  };
  for (const auto& c : cases) {
    expectSameAsGeneric<EventEnvelope>(c);
    // The trace is set after expectSameAsGeneric, which sets its own.
    SCOPED_TRACE(c.name);
    auto moving = DecodeEventEnvelope(c.text);
    auto want = DecodeGeneric<EventEnvelope>(c.text);
    ASSERT_EQ(moving.has_value(), want.has_value());
    if (want) {
      // Compared as values with json::identical, unlike the dumped-text comparison in the envelope
      // test.
      EXPECT_TRUE(json::identical(EventEnvelopeJSON(std::move(*moving)), json::Ordered(*want)));
    } else {
      EXPECT_EQ(moving.error().text(), want.error().text());
    }
  }
}

}  // namespace
}  // namespace velk::types
