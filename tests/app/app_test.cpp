// The App driven as the page drives it, through the bridge table, in each state the
// start-up can leave it in.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>
#include <set>

#include "app_fixture.hpp"
#include "base/format.hpp"
#include "base/time.hpp"

namespace velk::app {
namespace {

using namespace std::chrono_literals;
using testing::AppWorld;
using testing::eventually;
using testing::Json;
using testing::LogCapture;
using testing::Reply;

// A conversation-history reply whose one %s is filled with the conversation id by scriptHistory;
// its empty turns list is what OpenConversation hands back as "turns":[].
constexpr const char* kHistory =
    R"({"id":"%s","user_id":"u","name":"Talk","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z","turns":[]})";

/// One page call: the reply as the page's bridge would see it.
struct Page {
  // The bridge the App registers its operations on; each Page holds its own, so a second Page can
  // be bound to another App, as the early App in AttachmentOperations is.
  shell::Bridge bridge;
  explicit Page(App& app) { app.bind(bridge); }
  // Builds the same {"op","args"} message the page sends, dispatches it as text and parses the
  // reply text, so each test sees the exact JSON the page would get. Args default to an empty
  // array for operations that take none.
  Json call(const std::string& op, Json args = Json::array()) const {
    Json msg = {{"op", op}, {"args", std::move(args)}};
    return Json::parse(bridge.dispatch(msg.dump()));
  }
  /// The rejection text, or "" when the call succeeded.
  std::string error(const std::string& op, Json args = Json::array()) const {
    // The reply's "ok" is read as a bool, so a reply without it throws instead of passing. A
    // success maps to "", which lets one EXPECT_EQ check both outcomes.
    auto r = call(op, std::move(args));
    return r["ok"].get<bool>() ? "" : r["error"].get<std::string>();
  }
};

struct AppTest : ::testing::Test {
  LogCapture logs;  // declared first: outlives the world's shutdown
  AppWorld w;
  // Built from *w.app before the test body runs, so calls made before w.start() reach an App that
  // is not yet signed in. Members are destroyed in reverse order, so page goes before w and its
  // bridge never outlives the App it was bound to.
  std::unique_ptr<Page> page = std::make_unique<Page>(*w.app);

  // TearDown runs after the test body but before the fixture's members are destroyed, so this
  // check covers start-up and any shutdown called inside a test, but not lines logged while w
  // itself is torn down.
  void TearDown() override {
    // Neither the token nor the header that carries it is ever logged.
    for (const char* secret : {testing::kAccessToken, testing::kRefreshToken, "Bearer", "Authorization"}) {
      EXPECT_FALSE(logs.contains(secret)) << secret << " in the log:\n" << logs.all();
    }
  }
  // Each message adds 1 when it contains the needle anywhere, so three lines holding "error: "
  // give 3; tests compare against 1 to catch a line that is logged twice.
  int linesWith(std::string_view needle) const {
    int n = 0;
    for (auto& m : logs.messages()) n += m.find(needle) != std::string::npos;
    return n;
  }
  // Scripts GET /api/conversations/<conv> with kHistory filled in; for "c1" that is a history with
  // id "c1", name "Talk" and no turns.
  void scriptHistory(const std::string& conv) {
    w.brain.reply("GET", "/api/conversations/" + conv, Reply::JSON(strfmt(kHistory, conv)));
  }
};

TEST_F(AppTest, NoSession) {
  // Without a session file, start-up still logs the override line, naming the test directory, and
  // one "session not loaded" line.
  w.start();  // no session file in the directory
  EXPECT_EQ(linesWith("velk-zuzo: config dir override " + w.dir.path()), 1);
  EXPECT_EQ(linesWith("velk-zuzo: session not loaded: "), 1);
  // A signed-out session reports only signed_in, with no brain_url, user_id or origin_id keys.
  EXPECT_EQ(page->call("GetSession").dump(), R"({"ok":true,"value":{"signed_in":false}})");

  // Copied into a std::string so that every Case below holds the same type in its want field.
  const std::string notSignedIn = kNotSignedIn;
  struct Case {
    std::string op;
    Json args;
    std::string want;
  } cases[] = {
      {"GetConversations", Json::array(), notSignedIn},
      {"OpenConversation", {""}, notSignedIn},
      {"CreateACPConversation", {""}, notSignedIn},
      {"SendTurn", {"", "hi", false}, notSignedIn},
      {"SendClarificationAnswer", {"", "", ""}, notSignedIn},
      {"SendCancelTurn", {""}, notSignedIn},
      {"PickAttachmentPath", Json::array(), notSignedIn},
      {"UploadAttachment", {""}, notSignedIn},
      {"DownloadAttachment", {""}, notSignedIn},
      {"GetSpeechConfig", Json::array(), notSignedIn},
      {"StartDictation", Json::array(), notSignedIn},
      {"StopDictation", Json::array(), notSignedIn},
      {"SpeakText", {"  ", ""}, notSignedIn},
      {"SaveModelProfile", {"", "", Json::object()}, notSignedIn},
      {"ListMemories", Json::array(), notSignedIn},
      {"UnsubscribeConversation", {"c1"}, ""},
      {"CancelDictation", Json::array(), ""},
      {"CancelSpeech", Json::array(), ""},
      {"SniffAttachment", {""}, "empty file path"},
      {"LogFrontendError", {"error", "boom"}, ""},
  };
  // Most operations refuse with the not-signed-in text. UnsubscribeConversation, CancelDictation,
  // CancelSpeech and LogFrontendError succeed without a session. SniffAttachment answers "empty
  // file path", so it checks its argument before readiness.
  for (auto& c : cases) EXPECT_EQ(page->error(c.op, c.args), c.want) << c.op;
  // With no session the origin in the frontend error line is empty, which gives "(origin )".
  EXPECT_EQ(linesWith("velk-zuzo: frontend uncaught error (origin ): boom"), 1);
  // Not-ready calls log nothing of their own besides GetConversations' first line.
  EXPECT_EQ(linesWith("error: "), 0);
  // None of the refused calls reached the fake service.
  EXPECT_EQ(w.brain.count(), 0u);
}

// A session file that cannot be read is logged by position only: the parser's own
// message would quote the token it stopped in.
TEST_F(AppTest, UnreadableSessionFileLogsNoToken) {
  // Each case puts the refresh token, whole or cut, at the point where the parser stops, so any
  // quoting parser message would carry part of it.
  const std::string at = testing::kAccessToken, rt = testing::kRefreshToken;
  // head leaves the refresh-token string open, so each case below decides how that string ends:
  // cut short, followed by a bad escape, or followed by a 1 MiB pad.
  const std::string head = R"({"access_token": ")" + at + R"(", "refresh_token": ")";
  struct Case {
    const char* name;
    std::string content;
    std::string want;
  } cases[] = {
      {"truncated", head + rt.substr(0, 9),
       "parse config: parse error at line 1, column 63: syntax error while parsing value - invalid string: missing closing quote"},
      {"malformed", head + rt + R"(\q"})",
       "parse config: parse error at line 1, column 69: syntax error while parsing value - invalid string: forbidden character after backslash"},
      {"oversized", head + rt + R"(", "pad": ")" + std::string(1 << 20, 'x') + R"("})", "larger than 1 MiB"},
  };
  // Each case writes its own config.json and starts a fresh App on the same directory. The
  // fixture's App is never started here, so only these Apps log.
  for (auto& c : cases) {
    testing::writeFile(w.dir / "config.json", c.content);
    App app(w.dir.path());
    app.startup(w.host);
    auto lines = logs.messages();
    // An empty log would make lines.back() undefined, so this is an ASSERT and it ends the test.
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_TRUE(lines.back().starts_with("velk-zuzo: session not loaded: ")) << lines.back();
    EXPECT_NE(lines.back().find(c.want), std::string::npos) << c.name << ": " << lines.back();
    // The truncated case holds 9 characters of the token, so searching for its first 6 also
    // catches a message that quotes only part of it.
    EXPECT_EQ(lines.back().find(rt.substr(0, 6)), std::string::npos) << c.name << ": " << lines.back();
    // Shut down before the next case, so the next App starts from the new file alone.
    app.shutdown(w.host);
  }
}

TEST_F(AppTest, SignedInWithoutBus) {
  // The URL points at a free loopback port where nothing listens, so the bus connection fails at
  // start-up and is logged once, while the service calls still work.
  w.writeSession(strfmt("nats://127.0.0.1:%d", testing::FreeLoopbackPort()));
  w.brain.reply("GET", "/api/conversations",
                Reply::JSON(R"({"conversations":[{"id":"c1","updated_at":"2026-01-01T00:00:00Z","turn_count":0}]})"));
  w.brain.reply("POST", "/api/conversations",
                Reply::JSON(R"({"id":"n1","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"})"));
  scriptHistory("c1");
  w.start();
  EXPECT_EQ(linesWith("velk-zuzo: nats connect: "), 1);

  auto session = page->call("GetSession")["value"];
  EXPECT_EQ(session["signed_in"], true);
  EXPECT_EQ(session["brain_url"], w.brain.url());
  EXPECT_EQ(session["user_id"], w.user);
  // The origin id is produced at start-up whether or not the bus connects; only its length of 26
  // is fixed.
  EXPECT_EQ(session["origin_id"].get<std::string>().size(), 26u);

  EXPECT_EQ(page->call("GetConversations")["value"].size(), 1u);
  EXPECT_EQ(linesWith("velk-zuzo: GetConversations called"), 1);
  EXPECT_EQ(linesWith("velk-zuzo: GetConversations returned 1 rows"), 1);
  // Opening and creating work without live updates; the subscription failure is logged once.
  EXPECT_EQ(page->call("OpenConversation", {"c1"}).dump(),
            R"({"ok":true,"value":{"conversation_id":"c1","name":"Talk","turns":[]}})");
  // Opening tries the live subscription, logs its failure and still returns the history.
  EXPECT_EQ(linesWith("velk-zuzo: subscribe conversation c1: nats not connected"), 1);
  EXPECT_EQ(page->call("CreateConversation", {""})["value"]["id"], "n1");
  // The empty mode argument reaches the service as a JSON null body, not as "".
  EXPECT_EQ(w.brain.last().Body, "null");  // an empty mode goes to the service as such
  EXPECT_EQ(linesWith("velk-zuzo: subscribe new conversation n1: nats not connected"), 1);

  // Every input operation needs the bus and refuses with its text, while unsubscribing succeeds
  // because there was never a subscription to drop.
  EXPECT_EQ(page->error("SendTurn", {"c1", "hi", false}), "nats not connected");
  EXPECT_EQ(page->error("SendTurnWithAttachments", {"c1", "hi", Json::array(), true}), "nats not connected");
  EXPECT_EQ(page->error("SendClarificationAnswer", {"c1", "k1", "yes"}), "nats not connected");
  EXPECT_EQ(page->error("SendCancelTurn", {"c1"}), "nats not connected");
  EXPECT_EQ(page->error("UnsubscribeConversation", {"c1"}), "");
}

TEST_F(AppTest, SignedInWithoutActivityChannel) {
  // Minting the activity channel fails at start-up, but the session itself still loads.
  w.brain.reply("POST", "/api/activity-channels", Reply{.Status = 500, .Body = "mint down", .ContentType = "text/plain"});
  w.writeRunningSession();
  w.start();
  EXPECT_EQ(linesWith("velk-zuzo: mint activity channel: velk-brain returned HTTP 500: mint down"), 1);

  EXPECT_EQ(page->error("SendTurn", {"c1", "hi", false}), "no activity channel — restart velk-zuzo");
  EXPECT_EQ(page->error("SendCancelTurn", {"c1"}), "no activity channel — restart velk-zuzo");
  EXPECT_FALSE(w.lastInput("c1"));
  // A clarification answer is still published, with an empty activity_channel_id; an empty answer
  // text is accepted too.
  ASSERT_EQ(page->error("SendClarificationAnswer", {"c1", "k1", ""}), "");
  auto in = w.lastInput("c1");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->envelope["activity_channel_id"], "");
  // Both sides are parsed, so the comparison ignores key order inside the payload.
  EXPECT_EQ(nlohmann::json(in->envelope["payload"]), nlohmann::json::parse(R"({"clarification_id":"k1","answer":""})"));
}

TEST_F(AppTest, RunningPublishesInputAndForwardsEvents) {
  w.writeRunningSession();
  scriptHistory("c-live");
  w.start();
  // The 26-character origin id is read once; every envelope below must carry it, and the
  // connection name at the end is built from it.
  std::string origin = page->call("GetSession")["value"]["origin_id"];
  ASSERT_EQ(origin.size(), 26u);
  // A plain start subscribes to no lifecycle subject.
  EXPECT_EQ(linesWith("velk-zuzo: subscribe lifecycle"), 0);

  // Argument checks come after readiness, each with its own text.
  struct Check {
    std::string op;
    Json args;
    std::string want;
  } checks[] = {
      {"SendTurn", {"", "hi", false}, "empty conversation id"},
      {"SendTurnWithAttachments", {"", "hi", Json::array(), false}, "empty conversation id"},
      {"SendCancelTurn", {""}, "empty conversation id"},
      {"SendClarificationAnswer", {"c1", "", "yes"}, "conversation id and clarification id are required"},
      {"SendClarificationAnswer", {"", "k", "yes"}, "conversation id and clarification id are required"},
      {"OpenConversation", {""}, "empty conversation id"},
      {"ListConversationFiles", {"", "src"}, "empty conversation id"},
      {"CreateACPConversation", {""}, "no bridge selected"},
      {"UploadAttachment", {""}, "empty file path"},
      {"DownloadAttachment", {""}, "empty attachment id"},
      {"SendTurnWithAttachments", {"c1", "hi", {{{"id", 5}}}, false}, "velk bridge: SendTurnWithAttachments: json: cannot unmarshal number into field id: type must be string, but is number"},
  };
  // The args are streamed with the op, because SendClarificationAnswer appears twice with
  // different missing ids.
  for (auto& c : checks) EXPECT_EQ(page->error(c.op, c.args), c.want) << c.op << " " << c.args.dump();

  // What each input operation publishes, read back from the input stream.
  struct Case {
    std::string op;
    Json args;
    std::string payload;
    std::string type;
    bool voice;
  } cases[] = {
      {"SendTurn", {"c-env", "", false}, R"({"question":""})", "turn", false},
      {"SendTurnWithAttachments", {"c-env", "look", Json::array(), true}, R"({"question":"look"})", "turn", true},
      {"SendTurnWithAttachments",
       {"c-env", "two", Json::parse(R"([{"id":"a1","mime_type":"image/png","filename":"x.png"},{"id":"a2","mime_type":"text/plain","filename":"y.txt"}])"), false},
       R"({"question":"two","attachments":[{"id":"a1","mime_type":"image/png","filename":"x.png"},{"id":"a2","mime_type":"text/plain","filename":"y.txt"}]})",
       "turn", false},
      {"SendClarificationAnswer", {"c-env", "k1", "always"}, R"({"clarification_id":"k1","answer":"always"})",
       "clarification_answer", false},
      {"SendCancelTurn", {"c-env"}, "null", "cancel", false},
  };
  // Input ids are random, so they are only checked for length and for being distinct: the five
  // publishes must leave five ids in the set.
  std::set<std::string> inputIDs;
  // Sequence numbers from the input stream must rise strictly, so publishes land in call order.
  std::uint64_t lastSeq = 0;
  for (auto& c : cases) {
    ASSERT_EQ(page->error(c.op, c.args), "") << c.op;
    auto in = w.lastInput("c-env");
    ASSERT_TRUE(in) << c.op;
    EXPECT_GT(in->seq, lastSeq);
    lastSeq = in->seq;
    // The bearer token travels with the message, outside the envelope; TearDown still checks it
    // never reaches the log.
    EXPECT_EQ(in->authorization, std::string("Bearer ") + testing::kAccessToken);
    Json env = in->envelope;
    std::string id = env["input_id"];
    EXPECT_EQ(id.size(), 26u);
    inputIDs.insert(id);
    // Removed because it differs every run; the payload is then compared on its own and nulled, so
    // the rest of the envelope can be compared as one dump.
    env.erase("input_id");
    // Keys inside the payload carry no order.
    EXPECT_EQ(nlohmann::json(env["payload"]), nlohmann::json::parse(c.payload)) << c.op;
    env["payload"] = nullptr;
    Json want = {{"activity_channel_id", "ch-app"}, {"type", c.type}, {"payload", nullptr},
                 {"source", "zuzo"}, {"origin_id", origin}};
    // The voice key appears only for a voice turn; a non-voice turn has no voice key at all.
    if (c.voice) want["voice"] = true;
    EXPECT_EQ(env.dump(), want.dump()) << c.op;
  }
  EXPECT_EQ(inputIDs.size(), std::size(cases));

  // A live attention event of an opened conversation reaches the page as a page event.
  ASSERT_TRUE(page->call("OpenConversation", {"c-live"})["ok"]);
  Json event = {{"event_id", "ev-1"}, {"event_type", "attention.answer"}, {"conversation_id", "c-live"},
                {"payload", {{"text", "done"}}}};
  ASSERT_TRUE(w.agent.PublishJS(testing::shortCtx(), natsbus::SubjectAttention(w.user, "c-live"), event.dump()));
  // Delivery from the bus is asynchronous, so the host's events are polled until the event with
  // the expected id shows up as velk:attention.
  ASSERT_TRUE(eventually([&] {
    for (auto& e : w.host->events()) {
      if (e.name == "velk:attention" && e.payload["event_id"] == "ev-1") return true;
    }
    return false;
  }));

  // The session file deleted under a running program: the tokens in memory still serve.
  std::filesystem::remove(w.dir / "config.json");
  // The token loaded at start-up is held in memory, so publishing does not reread the session
  // file.
  EXPECT_EQ(page->error("SendTurn", {"c-env", "after delete", false}), "");
  EXPECT_EQ(w.lastInput("c-env")->envelope["payload"]["question"], "after delete");

  // Stopped: the relay is gone, and its connection carried this run's name.
  w.app->shutdown(w.host);
  // After shutdown, publishing fails fast and unsubscribing still succeeds.
  EXPECT_EQ(page->error("SendTurn", {"c-env", "late", false}), "nats not connected");
  EXPECT_EQ(page->error("UnsubscribeConversation", {"c-live"}), "");
  // The connection name is the program name plus the first 8 characters of the origin; an origin
  // starting "01ABCDEFGH" gives "velk-zuzo-01ABCDEF".
  std::string name = "velk-zuzo-" + origin.substr(0, 8);
  // The close record is polled for, because the connection may report closing after shutdown
  // returns.
  EXPECT_TRUE(eventually([&] {
    for (auto& r : testing::recordsNamed(logs, "nats connection closed")) {
      if (r.value("name", "") == name) return true;
    }
    return false;
  })) << logs.all();
}

TEST_F(AppTest, BusThatGoesAwayFailsInputInsteadOfHanging) {
  testing::NatsServer own;  // a server of this test's own, so stopping it disturbs nobody
  ASSERT_TRUE(own.Start());
  {
    // The streams are created on the new server before the session points at it, so the first
    // SendTurn has somewhere to publish; this setup connection is then closed.
    auto bus = natsbus::Connect({.URL = own.url()});
    ASSERT_TRUE(bus);
    ASSERT_TRUE(bus->EnsureStreams(testing::shortCtx()));
    bus->Close();
  }
  w.writeSession(own.url());
  w.start();
  ASSERT_EQ(page->error("SendTurn", {"c1", "before", false}), "");
  // Once the server is stopped, the next publish must fail within the 10 s bound instead of
  // waiting for ever.
  own.Stop();
  auto started = std::chrono::steady_clock::now();
  auto err = page->error("SendTurn", {"c1", "during", false});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(err.starts_with("publish input: ")) << err;
  // A failed publish leaves the session signed in.
  EXPECT_EQ(page->call("GetSession")["value"]["signed_in"], true);
}

TEST_F(AppTest, CallsDuringStartupAnswerAsNotSignedIn) {
  w.writeSession("");
  w.brain.reply("GET", "/api/conversations", Reply::JSON(R"({"conversations":[]})"));
  // The 500 ms delay in discovery keeps start-up running while the calls below are made.
  w.issuer.setDelay(500ms);  // the session load waits on discovery
  // start() runs on its own thread, and the 100 ms sleep lands the next calls well inside the 500
  // ms delay.
  std::jthread startup([&] { w.start(); });
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(page->error("GetConversations"), kNotSignedIn);
  EXPECT_EQ(page->call("GetSession")["value"].dump(), R"({"signed_in":false})");
  startup.join();
  // Once start-up is joined, the same call succeeds with the scripted empty list.
  EXPECT_EQ(page->call("GetConversations").dump(), R"({"ok":true,"value":[]})");
}

TEST(AppStartup, NoOverrideLineWithoutConfigDir) {
  LogCapture logs;
  testing::TempDir empty;
  // VELK_CONFIG_DIR points at an empty directory, so no real session is found and the load fails
  // as in NoSession.
  testing::ScopedEnv env("VELK_CONFIG_DIR", empty.path());
  // An empty directory argument gives no override line, even though the environment variable is
  // set.
  App app("");
  app.startup(std::make_shared<testing::FakeHost>());
  EXPECT_FALSE(logs.contains("config dir override")) << logs.all();
  EXPECT_TRUE(logs.contains("velk-zuzo: session not loaded: ")) << logs.all();
  // Shutdown accepts a null host, as startup did.
  app.shutdown(nullptr);
}

TEST_F(AppTest, TokenThatCannotBeRefreshed) {
  // The issuer refuses every refresh with invalid_grant.
  w.issuer.setTokenReply(testing::FakeIssuer::Reply{400, "application/json", R"({"error":"invalid_grant"})"});
  w.agent = testing::connectTestBus();
  // The session expired an hour ago, so the first bearer token has to be refreshed and the refresh
  // fails.
  w.writeSession(testing::NatsServer::Shared().url(), Time::Now().add(-std::chrono::hours(1)));
  w.start();
  // The refresh failure comes back wrapped in "acquire bearer token: ", and nothing is published.
  auto err = page->error("SendClarificationAnswer", {"c1", "k1", "yes"});
  EXPECT_TRUE(err.starts_with("acquire bearer token: ")) << err;
  EXPECT_FALSE(w.lastInput("c1"));
}

TEST_F(AppTest, ConversationOperations) {
  // An empty bus URL leaves the session signed in but without a bus, which is why the ACP
  // conversation's subscription fails below.
  w.writeSession("");
  w.brain.reply("GET", "/api/model-profiles",
                Reply::JSON(R"([{"id":"p1","name":"Fast","overrides":{"coder":"m"},"created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"}])"));
  w.brain.reply("GET", "/api/acp/bridges", Reply::JSON(R"({"bridges":[{"bridge_id":"b1","live":true}]})"));
  w.brain.reply("GET", "/api/workers/local", Reply::JSON(R"({"workers":[]})"));
  w.brain.reply("PUT", "/api/conversations/c1/attachment", Reply{.Status = 204});
  w.brain.reply("PUT", "/api/conversations/c2/attachment", Reply{.Status = 409, .Body = "busy", .ContentType = "text/plain"});
  w.brain.reply("GET", "/api/conversations/c1/files", Reply::JSON(R"({"content":"a.txt\t3\n"})"));
  w.brain.reply("GET", "/api/conversations", Reply{.Status = 503, .Body = "down", .ContentType = "text/plain"});
  w.brain.reply("POST", "/api/conversations",
                Reply::JSON(R"({"id":"n2","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z","type":"acp"})"));
  w.start();

  // Only id and name of each profile reach the page; overrides and times are dropped.
  EXPECT_EQ(page->call("GetModelProfiles").dump(), R"({"ok":true,"value":[{"id":"p1","name":"Fast"}]})");
  EXPECT_EQ(linesWith("velk-zuzo: GetModelProfiles returned 1 profiles"), 1);
  EXPECT_EQ(page->call("GetLocalWorkers").dump(), R"({"ok":true,"value":[]})");
  // A bridge's label is taken from its bridge_id.
  EXPECT_EQ(page->call("GetACPBridges")["value"][0]["label"], "b1");

  EXPECT_EQ(page->error("AttachConversation", {"c1", ""}), "");
  EXPECT_EQ(w.brain.last().Body, R"({"worker_id":""})");
  EXPECT_EQ(linesWith(R"(velk-zuzo: conversation c1 attached to "")"), 1);
  // The quote in the worker id is escaped in the log line, so the id cannot break the quoted
  // field.
  EXPECT_EQ(page->error("AttachConversation", {"c2", "w\"1"}), "velk-brain returned HTTP 409: busy");
  EXPECT_EQ(linesWith(R"(velk-zuzo: AttachConversation(c2, "w\"1") error: velk-brain returned HTTP 409: busy)"), 1);

  // The files listing is passed through as the service's content text.
  EXPECT_EQ(page->call("ListConversationFiles", {"c1", ""}).dump(), R"({"ok":true,"value":"a.txt\t3\n"})");

  EXPECT_EQ(page->error("GetConversations"), "velk-brain returned HTTP 503: down");
  EXPECT_EQ(linesWith("velk-zuzo: GetConversations error: velk-brain returned HTTP 503: down"), 1);

  // Fields missing from the reply take defaults: name "", pinned false, turn_count 0. updated_at
  // is shown as "2026-01-01 00:00".
  EXPECT_EQ(page->call("CreateACPConversation", {"b1"})["value"].dump(),
            R"({"id":"n2","name":"","pinned":false,"updated_at":"2026-01-01 00:00","turn_count":0,"type":"acp"})");
  EXPECT_EQ(linesWith("velk-zuzo: subscribe new acp conversation n2: nats not connected"), 1);
  EXPECT_EQ(linesWith("velk-zuzo: created acp conversation n2 on bridge b1"), 1);
}

TEST_F(AppTest, SettingsOperations) {
  w.writeSession("");
  w.brain.reply("GET", "/api/memories", Reply::JSON(R"([{"id":"m1","type":"feedback","content":"c","title":"t"}])"));
  w.brain.reply("GET", "/api/user/policy", Reply::JSON("[]"));
  w.brain.reply("PATCH", "/api/user/policy/pol-1",
                Reply::JSON(R"({"id":"pol-1","repo_url":"","tool_name":"bash","match_type":"exact","match_pattern":"","auto_approve":false,"created_at":"2026-01-01T00:00:00Z"})"));
  std::string profile =
      R"({"id":"p","name":"N","overrides":null,"created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"})";
  w.brain.reply("POST", "/api/model-profiles", Reply::JSON(profile));
  w.brain.reply("PUT", "/api/model-profiles/p1", Reply::JSON(profile));
  w.brain.reply("PUT", "/api/model-profiles/ghost", Reply{.Status = 404, .Body = "no such profile", .ContentType = "text/plain"});
  // The list reuses the created profile, whose overrides are null.
  w.brain.reply("GET", "/api/model-profiles", Reply::JSON("[" + profile + "]"));
  // A list that is absent or null is none; an empty one stays empty.
  w.brain.reply("GET", "/api/config/profile-options",
                Reply::JSON(R"({"roles":[{"role":"coder","default_model":"m"},{"role":"a","options":null},{"role":"b","options":[]}]})"));
  w.brain.reply("DELETE", "/api/memories/m9", Reply{.Status = 500, .Body = "oops", .ContentType = "text/plain"});
  w.brain.reply("GET", "/api/user/profile", Reply::JSON(R"({"timezone":"Europe/Berlin"})"));
  w.start();

  // A memory without times lists them as the zero time.
  EXPECT_EQ(page->call("ListMemories")["value"].dump(),
            R"([{"id":"m1","type":"feedback","title":"t","content":"c","created_at":"0001-01-01 00:00","updated_at":"0001-01-01 00:00"}])");
  EXPECT_EQ(page->call("ListUserPolicy").dump(), R"({"ok":true,"value":[]})");
  // This call returns ok with no value, and only the flag is sent in the PATCH body.
  EXPECT_EQ(page->call("SetUserPolicyAutoApprove", {"pol-1", false}).dump(), R"({"ok":true})");
  EXPECT_EQ(w.brain.last().Body, R"({"auto_approve":false})");
  // A display name missing from the reply becomes "".
  EXPECT_EQ(page->call("GetUserProfile")["value"].dump(), R"({"display_name":"","timezone":"Europe/Berlin"})");
  // The details list keeps overrides but not created_at.
  EXPECT_EQ(page->call("ListModelProfileDetails")["value"].dump(),
            R"([{"id":"p","name":"N","overrides":null,"updated_at":"2026-01-01 00:00"}])");
  // A role without default_model gets "", and both the missing and the null options list come out
  // as null, while [] stays [].
  EXPECT_EQ(page->call("ListProfileOptions")["value"].dump(), R"([{"role":"coder","default_model":"m","options":null},{"role":"a","default_model":"","options":null},{"role":"b","default_model":"","options":[]}])");

  // SaveModelProfile: an id updates, no id creates, an unknown id is the service's error.
  EXPECT_EQ(page->error("SaveModelProfile", {"", "New", {{"coder", "m2"}}}), "");
  EXPECT_EQ(w.brain.last().Method + " " + w.brain.last().Path, "POST /api/model-profiles");
  EXPECT_EQ(page->error("SaveModelProfile", {"p1", "Renamed", Json::object()}), "");
  EXPECT_EQ(w.brain.last().Method + " " + w.brain.last().Path, "PUT /api/model-profiles/p1");
  EXPECT_EQ(page->error("SaveModelProfile", {"ghost", "X", Json::object()}), "velk-brain returned HTTP 404: no such profile");
  // The log names the update path, because the profile id was given.
  EXPECT_EQ(linesWith("velk-zuzo: UpdateModelProfile ghost error: velk-brain returned HTTP 404: no such profile"), 1);
  EXPECT_EQ(page->error("DeleteMemory", {"m9"}), "velk-brain returned HTTP 500: oops");
  EXPECT_EQ(linesWith("velk-zuzo: DeleteMemory m9 error: velk-brain returned HTTP 500: oops"), 1);
  // The overrides argument is an object of texts; anything else is the bridge's to refuse.
  EXPECT_TRUE(page->error("SaveModelProfile", {"", "X", {{"coder", 1}}}).starts_with("velk bridge: "));
}

TEST_F(AppTest, AttachmentOperations) {
  w.writeSession("");
  w.brain.reply("POST", "/api/attachments",
                Reply::JSON(R"({"attachment_id":"att-1","filename":"n.txt","mime_type":"text/plain","size_bytes":3,"created_at":"2026-01-01T00:00:00Z"})"));
  w.brain.reply("GET", "/api/attachments/att-1",
                Reply{.Body = "hi!", .ContentType = "text/plain; charset=utf-8",
                      .Headers = {{"Content-Disposition", R"(attachment; filename="n.txt")"}}});
  w.brain.reply("GET", "/api/attachments/empty", Reply{.Body = "", .ContentType = "application/octet-stream"});

  // Before the window exists there is no dialog to open.
  w.writeSession("");
  // With a null host there is no window, so the dialog call answers "app not started" instead of
  // trying to open one.
  auto early = std::make_unique<App>(w.dir.path());
  early->startup(nullptr);
  EXPECT_EQ(Page(*early).error("PickAttachmentPath"), "app not started");
  early->shutdown(nullptr);

  w.start();
  testing::TempDir files;  // the user's own files, outside the session directory
  // Bytes the sniffer classifies as an image, padded with zeros.
  std::string png = testing::writeFile(files / "pic.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(32, '\0'));
  std::string json = testing::writeFile(files / "data.json", R"({"a": [1, 2, 3]})");
  std::string txt = testing::writeFile(files / "n.txt", "hi!");
  // Each path is picked through the dialog first, because only picked paths may be read.
  auto pick = [&](const std::string& path) {
    w.host->dialogAnswer = path;
    ASSERT_EQ(page->call("PickAttachmentPath")["value"], path);
  };
  struct Case {
    std::string path, kind, filename;
  } sniffs[] = {{png, "image", "pic.png"}, {json, "text", "data.json"}, {txt, "text", "n.txt"}};
  for (auto& c : sniffs) {
    pick(c.path);
    auto v = page->call("SniffAttachment", {c.path})["value"];
    EXPECT_EQ(v["kind"], c.kind) << c.path << " " << v.dump();
    EXPECT_EQ(v["filename"], c.filename);
  }
  // Picking a path that does not exist is allowed; the open error, with the system's text, appears
  // only when it is read.
  pick(files / "nope.bin");
  auto missing = page->error("SniffAttachment", {files / "nope.bin"});
  EXPECT_EQ(missing, "open " + (files / "nope.bin") + ": No such file or directory");

  EXPECT_EQ(page->call("UploadAttachment", {txt}).dump(),
            R"({"ok":true,"value":{"id":"att-1","mime_type":"text/plain","filename":"n.txt"}})");
  // The filename comes from the Content-Disposition header, and the body is returned encoded as
  // text in data.
  EXPECT_EQ(page->call("DownloadAttachment", {"att-1"}).dump(),
            R"({"ok":true,"value":{"data":"aGkh","mime_type":"text/plain; charset=utf-8","filename":"n.txt"}})");
  // An empty body gives an empty data text, not an error.
  EXPECT_EQ(page->call("DownloadAttachment", {"empty"})["value"]["data"], "");

  // The dialog: its title and one filter; cancelled is an empty text; a failure is wrapped.
  w.host->dialogAnswer = std::string("/home/me/a.png");
  EXPECT_EQ(page->call("PickAttachmentPath").dump(), R"({"ok":true,"value":"/home/me/a.png"})");
  w.host->dialogAnswer = std::string();
  EXPECT_EQ(page->call("PickAttachmentPath").dump(), R"({"ok":true,"value":""})");
  w.host->dialogAnswer = fail("no display");
  EXPECT_EQ(page->error("PickAttachmentPath"), "open file dialog: no display");
  auto d = w.host->dialogs();
  // Seven dialogs were opened: four picks in the sniff loop and the missing file, then three
  // direct calls. The early App opened none.
  ASSERT_EQ(d.size(), 7u);
  EXPECT_EQ(d[0].title, "Attach a file");
  ASSERT_EQ(d[0].filters.size(), 1u);
  EXPECT_EQ(d[0].filters[0].name, "All files");
  EXPECT_EQ(d[0].filters[0].patterns, std::vector<std::string>{"*.*"});
}

// The page reads only what the user picked in this run's dialog, only regular files,
// and never the session directory: a FIFO would hang the call for ever, and the
// session file holds the refresh token.
TEST_F(AppTest, AttachmentsReadOnlyPickedRegularFiles) {
  w.writeSession("");
  w.brain.reply("POST", "/api/attachments",
                Reply::JSON(R"({"attachment_id":"att-1","filename":"n.txt","mime_type":"text/plain","size_bytes":3,"created_at":"2026-01-01T00:00:00Z"})"));
  w.start();
  testing::TempDir files;
  std::string txt = testing::writeFile(files / "n.txt", "hi!");
  std::string fifo = files / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string link = files / "session-link";
  // A link from outside into the session directory tests that the check follows links to where the
  // file really lives.
  std::filesystem::create_symlink(w.dir / "config.json", link);

  struct Case {
    std::string path;
    bool picked;
    std::string want;
  } cases[] = {
      {txt, false, "not a file you picked"},
      {"/proc/self/environ", false, "not a file you picked"},
      {w.dir / "config.json", false, "not a file you picked"},
      {w.dir / "config.json", true, "files of the session directory cannot be attached"},
      {link, true, "files of the session directory cannot be attached"},
      {fifo, true, "open " + fifo + ": not a regular file"},
      {"/dev/zero", true, "open /dev/zero: not a regular file"},
      {files.path(), true, "open " + files.path() + ": not a regular file"},
  };
  // Upload may prefix its own context to the same refusal, so only the ending is compared.
  for (auto& c : cases) {
    if (c.picked) {
      w.host->dialogAnswer = c.path;
      ASSERT_EQ(page->call("PickAttachmentPath")["value"], c.path);
    }
    EXPECT_EQ(page->error("SniffAttachment", {c.path}), c.want) << c.path;
    auto upload = page->error("UploadAttachment", {c.path});
    EXPECT_TRUE(upload.ends_with(c.want)) << c.path << ": " << upload;
  }
  EXPECT_EQ(w.brain.count(), 1u);  // the activity channel only: nothing was uploaded

  // Picking is per path: the picked file itself goes through.
  w.host->dialogAnswer = txt;
  ASSERT_EQ(page->call("PickAttachmentPath")["value"], txt);
  EXPECT_EQ(page->call("SniffAttachment", {txt})["value"]["kind"], "text");
  EXPECT_EQ(page->call("UploadAttachment", {txt})["value"]["id"], "att-1");
  EXPECT_EQ(w.brain.last().Parts.at(0).Content, "hi!");
}

}  // namespace
}  // namespace velk::app
