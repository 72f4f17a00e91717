/*
 * Tests the native bridge that takes a call text such as {"op":"Twice","args":[-21]}, finds the
 * operation bound under that name, checks and converts each argument, and answers with a JSON text
 * holding "ok" and then "value" or "error" (and "detail" when the error carries one). The same
 * file checks the event batch that turns queued page events into one script, the app's bound table
 * against the page's own list of operations, page state kept through a window state, the answers
 * given before sign-in, and the call pool that runs calls on threads of its own.
 */
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <thread>

#include <fstream>
#include <regex>
#include <set>

#include "app/app.hpp"
#include "shell/bridge.hpp"
#include "shell/event_batch.hpp"
#include "shell/window_state.hpp"
#include "support/scratch.hpp"

namespace velk::shell {
namespace {

using Json = nlohmann::ordered_json;

// Bound members for each reply shape: a Status with no value, Results holding a string, an empty
// vector or an int, failures made with fail(), a wrapped error that carries a payload, and two
// members that throw instead of returning.
struct Target {
  Status Noop() { return {}; }
  Result<std::string> Join(const std::string& a, bool b, const std::vector<Json>& list, const std::map<std::string, std::string>& obj) {
    return a + (b ? "+" : "-") + std::to_string(list.size()) + std::to_string(obj.size());
  }
  Result<std::vector<std::string>> Empty() { return std::vector<std::string>{}; }
  Result<int> Twice(int n) { return 2 * n; }
  Status Fail() { return fail("service said: no — really"); }
  // The case table expects the message "outer: not sure" and the payload's fields under "detail".
  Status FailWithDetail() {
    Error detailed = Error::WithPayload("not sure", ErrorDetail{{{"input_id", "01J"}}});
    return fail(wrap("outer", detailed));  // the detail is found along the chain
  }
  Status Exhaust() { throw std::bad_alloc(); }
  Status Throw() { throw std::runtime_error("disk on fire"); }
};

// Parses the reply so that a case compares JSON values rather than the exact text.
Json reply(const Bridge& b, const std::string& msg) { return Json::parse(b.dispatch(msg)); }

TEST(Bridge, DispatchTable) {
  Target t;
  Bridge b;
  // Argument counts and types in the replies below follow from each member's signature, since no
  // other description is passed to bind.
  b.bind("Noop", &t, &Target::Noop);
  b.bind("Join", &t, &Target::Join);
  b.bind("Empty", &t, &Target::Empty);
  b.bind("Twice", &t, &Target::Twice);
  b.bind("Fail", &t, &Target::Fail);
  b.bind("FailWithDetail", &t, &Target::FailWithDetail);
  b.bind("Exhaust", &t, &Target::Exhaust);
  b.bind("Throw", &t, &Target::Throw);
  // A missing "args" counts as zero arguments. Neither 2.5 nor "7" is turned into an int. Argument
  // numbers start at 1. The count is checked before the types, since Join with three arguments
  // reports the count. A wrong value inside a map gets the JSON library's own message after the
  // operation's name. Non-JSON, a non-object, a non-string "op" and non-array "args" all give
  // "malformed call". bad_alloc becomes "out of memory", and other exceptions give their what().
  // Deep nesting is refused even when the text is unterminated, and 1001 levels are already past
  // the limit.
  struct Case {
    std::string msg;
    std::string want;
  } cases[] = {
      {R"x({"op":"Noop","args":[]})x", R"x({"ok":true})x"},
      {R"x({"op":"Noop"})x", R"x({"ok":true})x"},
      {R"x({"op":"Join","args":["x",true,[1,2],{"k":"v"}]})x", R"x({"ok":true,"value":"x+21"})x"},
      {R"x({"op":"Empty","args":[]})x", R"x({"ok":true,"value":[]})x"},
      {R"x({"op":"Twice","args":[-21]})x", R"x({"ok":true,"value":-42})x"},
      {R"x({"op":"Twice","args":[2.5]})x", R"x({"ok":false,"error":"velk bridge: Twice argument 1 must be an integer"})x"},
      {R"x({"op":"Twice","args":["7"]})x", R"x({"ok":false,"error":"velk bridge: Twice argument 1 must be an integer"})x"},
      {R"x({"op":"Fail","args":[]})x", R"x({"ok":false,"error":"service said: no — really"})x"},
      {R"x({"op":"FailWithDetail"})x", R"x({"ok":false,"error":"outer: not sure","detail":{"input_id":"01J"}})x"},
      {R"x({"op":"Nope","args":[]})x", R"x({"ok":false,"error":"velk bridge: unknown operation \"Nope\""})x"},
      {R"x({"op":"Noop","args":[1]})x", R"x({"ok":false,"error":"velk bridge: Noop takes 0 arguments, got 1"})x"},
      {R"x({"op":"Join","args":["x",true,[]]})x", R"x({"ok":false,"error":"velk bridge: Join takes 4 arguments, got 3"})x"},
      {R"x({"op":"Join","args":["x","true",[],{}]})x", R"x({"ok":false,"error":"velk bridge: Join argument 2 must be a boolean"})x"},
      {R"x({"op":"Join","args":[null,true,[],{}]})x", R"x({"ok":false,"error":"velk bridge: Join argument 1 must be a string"})x"},
      {R"x({"op":"Join","args":["x",true,{},{}]})x", R"x({"ok":false,"error":"velk bridge: Join argument 3 must be an array"})x"},
      {R"x({"op":"Join","args":["x",true,[],{"k":1}]})x", R"x({"ok":false,"error":"velk bridge: Join: type must be string, but is number"})x"},
      {"not json", R"x({"ok":false,"error":"velk bridge: malformed call"})x"},
      {R"x([1,2])x", R"x({"ok":false,"error":"velk bridge: malformed call"})x"},
      {R"x({"op":5})x", R"x({"ok":false,"error":"velk bridge: malformed call"})x"},
      {R"x({"op":"Noop","args":{}})x", R"x({"ok":false,"error":"velk bridge: malformed call"})x"},
      {R"x({"op":"Exhaust"})x", R"x({"ok":false,"error":"velk bridge: Exhaust: out of memory"})x"},
      {R"x({"op":"Throw"})x", R"x({"ok":false,"error":"velk bridge: Throw: disk on fire"})x"},
      {R"x({"op":"Noop","args":)x" + std::string(100000, '[') , R"x({"ok":false,"error":"velk bridge: call nested too deeply"})x"},
      {R"x({"op":"Join","args":["x",true,)x" + std::string(1001, '[') + std::string(1001, ']') + ",{}]}",
       R"x({"ok":false,"error":"velk bridge: call nested too deeply"})x"},
  };
  // Byte for byte: the reply is the text the page parses.
  for (auto& c : cases) EXPECT_EQ(b.dispatch(c.msg), c.want) << c.msg;
}

// The script carries each event's JSON once, escaped into the string the page parses:
// the same script as encoding the batch as a JSON text and then that text as a string.
TEST(EventBatch, ScriptIsTheBatchAsOneJSONString) {
  // Names and payloads with quotes, backslashes, a newline, a "__proto__" key, loose whitespace,
  // non-ASCII text, U+2028 and invalid UTF-8, all of which must survive both layers of encoding.
  const std::pair<std::string, std::string> events[] = {
      {"velk:attention", R"({"event_id":"e1","payload":{"text":"say \"hi\"\n\\ done","__proto__":{"x":1}}})"},
      {"velk:activity", "{\n  \"spaced\": [1, 2.5e3, true, null]\t}"},
      {"velk:odd \"name\" \\", R"("é 日本 😀 \u2028")"},
      {"velk:bad-utf8 \xff", "\"lone \x80 and cut \xe6\x97\""},
  };
  EventBatch batch;
  // An empty batch yields no script at all, not a delivery of an empty array.
  EXPECT_EQ(batch.take(), "");
  std::string items;
  for (const auto& [name, json] : events) {
    batch.add(name, json);
    if (!items.empty()) items += ',';
    // Each item is [name, payload]: the name is encoded as a JSON string with invalid bytes
    // replaced, and the payload is spliced in as it stands.
    items += "[" + Json(name).dump(-1, ' ', false, Json::error_handler_t::replace) + "," + json + "]";
  }
  const std::string want =
      "window.velk.__deliver(JSON.parse(" + Json("[" + items + "]").dump(-1, ' ', false, Json::error_handler_t::replace) + "))";
  EXPECT_EQ(batch.take(), want);
  // take() also empties the batch, so the next take starts from the next add.
  EXPECT_TRUE(batch.empty());
  batch.add("velk:one", "1");
  // One event, "velk:one" with payload 1, gives the array [["velk:one",1]], which is escaped once
  // into the parse call.
  EXPECT_EQ(batch.take(), R"(window.velk.__deliver(JSON.parse("[[\"velk:one\",1]]")))");
}

// The page's list of operations (frontend/src/lib/bridge.ts) must be the native table.
TEST(Bridge, PageOperationListMatchesNativeTable) {
  app::App a("");
  Bridge b;
  a.bind(b);
  std::ifstream in(VELK_SOURCE_DIR "/frontend/src/lib/bridge.ts");
  ASSERT_TRUE(in) << "bridge.ts not found";
  std::string src((std::istreambuf_iterator<char>(in)), {});
  auto start = src.find("OPERATION_NAMES");
  ASSERT_NE(start, std::string::npos);
  // The body runs from OPERATION_NAMES to the first "];" after it.
  auto body = src.substr(start, src.find("];", start) - start);
  std::vector<std::string> page;
  // Only names of ASCII letters in single quotes are taken. The vectors are compared in order, so
  // the page must list the operations in the order names() returns them.
  std::regex name("'([A-Za-z]+)'");
  for (std::sregex_iterator it(body.begin(), body.end(), name), end; it != end; ++it) page.push_back((*it)[1]);
  EXPECT_EQ(page, b.names());
  // The table holds exactly 70 operations.
  EXPECT_EQ(b.names().size(), 70u);
}

// The page's saved state crosses the bridge as an object the native side keeps as it is.
TEST(App, PageStateThroughTheBridge) {
  testing::TempDir dir;
  shell::WindowState state(dir / "s.ini", "/c");
  app::App a("");
  Bridge b;
  a.bind(b);
  // With no window state attached yet, saving fails instead of being dropped silently.
  EXPECT_EQ(reply(b, R"x({"op":"SavePageState","args":[{"version":1}]})x"),
            Json::parse(R"x({"ok":false,"error":"saved state: not available"})x"));
  // From here on the cases run in order: the load before any save answers null, and the final load
  // reads back what the save before it wrote.
  a.useWindowState(&state);
  struct Case {
    std::string msg;
    std::string want;
  } cases[] = {
      {R"x({"op":"LoadPageState","args":[]})x", R"x({"ok":true,"value":null})x"},
      {R"x({"op":"SavePageState","args":["{}"]})x", R"x({"ok":false,"error":"velk bridge: SavePageState argument 1 must be an object"})x"},
      {R"x({"op":"SavePageState","args":[{"panes":{}}]})x",
       R"x({"ok":false,"error":"saved state: the page's state must be an object with a version"})x"},
      {R"x({"op":"SavePageState","args":[{"version":1,"drafts":{"c":{"text":"hi"}},"panes":{"2":"c"}}]})x", R"x({"ok":true})x"},
      {R"x({"op":"LoadPageState","args":[]})x", R"x({"ok":true,"value":{"version":1,"drafts":{"c":{"text":"hi"}},"panes":{"2":"c"}}})x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(reply(b, c.msg), Json::parse(c.want)) << c.msg;
  }
}

TEST(App, NotSignedInAnswers) {
  app::App a("");
  Bridge b;
  a.bind(b);
  struct Case {
    std::string msg;
    std::string want;
  } cases[] = {
      {R"x({"op":"GetSession","args":[]})x", R"x({"ok":true,"value":{"signed_in":false}})x"},
      {R"x({"op":"AppInfo","args":[]})x", R"x({"ok":true,"value":"velk-zuzo — Velk desktop client (not signed in — run: velk login)"})x"},
      {R"x({"op":"GetConversations","args":[]})x", R"x({"ok":false,"error":"not signed in — run: velk login"})x"},
      // Readiness comes before argument checks of the operation itself.
      {R"x({"op":"OpenConversation","args":[""]})x", R"x({"ok":false,"error":"not signed in — run: velk login"})x"},
      {R"x({"op":"LogFrontendError","args":["error","boom"]})x", R"x({"ok":true})x"},
  };
  // Byte for byte: the reply is the text the page parses.
  for (auto& c : cases) EXPECT_EQ(b.dispatch(c.msg), c.want) << c.msg;
}

}  // namespace
}  // namespace velk::shell

#include <atomic>
#include <latch>

#include "shell/call_pool.hpp"
#include "support/scratch.hpp"

namespace velk::shell {
namespace {

// The latch only opens when all three calls wait at the same moment. A pool that ran them one
// after another would block, and waitIdle would then fail after 10 seconds.
TEST(CallPool, CallsNeverWaitBehindEachOtherAndThreadsAreReused) {
  auto pool = std::make_shared<CallPool>();
  // Three calls that only finish together: they must run at the same time.
  std::latch together(3);
  for (int i = 0; i < 3; ++i) pool->run([&] { together.arrive_and_wait(); });
  ASSERT_TRUE(pool->waitIdle(std::chrono::seconds(10)));
  // A thread counts as idle a moment after its call has returned.
  EXPECT_TRUE(testing::eventually([&] { return pool->idleThreads() == 3; })) << pool->idleThreads();
  std::atomic<int> ran = 0;
  // Each call is waited for before the next is started, so an idle thread is always there to take
  // it.
  for (int i = 0; i < 50; ++i) {
    pool->run([&] { ++ran; });
    ASSERT_TRUE(pool->waitIdle(std::chrono::seconds(10)));
  }
  EXPECT_EQ(ran, 50);
  EXPECT_LE(pool->idleThreads(), 3);  // sequential calls reuse idle threads
}

// Closing is ordered: it returns only once every call has finished and its thread is
// joined, and the pool takes nothing after that.
TEST(CallPool, CloseWaitsForRunningCallsAndRefusesNewOnes) {
  CallPool pool;
  std::latch started(1);
  std::atomic<bool> release = false;
  std::atomic<bool> finished = false;
  // run reports whether the pool accepted the call.
  ASSERT_TRUE(pool.run([&] {
    started.count_down();
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    finished = true;
  }));
  started.wait();
  // Lets the call go 50 ms after close has started. If close returned without waiting, finished
  // would still be false at the check below.
  std::jthread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release = true;
  });
  pool.close();
  EXPECT_TRUE(finished);
  // After close, run refuses calls, and no thread is left.
  EXPECT_FALSE(pool.run([] {}));
  EXPECT_EQ(pool.idleThreads(), 0);
}

TEST(CallPool, WaitIdleGivesUpOnAStuckCall) {
  auto pool = std::make_shared<CallPool>();
  std::atomic<bool> release = false;
  pool->run([&] { release.wait(false); });
  // waitIdle gives up after its timeout and leaves the call running; notify_all wakes the wait
  // inside the call so that it can end.
  EXPECT_FALSE(pool->waitIdle(std::chrono::milliseconds(50)));
  release = true;
  release.notify_all();
  EXPECT_TRUE(pool->waitIdle(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace velk::shell
