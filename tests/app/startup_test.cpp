// Start-up and the session states it can leave the App in: no session, an unreadable
// one, signed in without a bus or without an activity channel, and calls made while
// start-up is still under way.

#include <gtest/gtest.h>

#include <thread>

#include "app_fixture.hpp"

namespace velk::app {
namespace {

using namespace std::chrono_literals;
using testing::AppTest;
using testing::eventually;
using testing::LogCapture;
using testing::Reply;
using testing::Json;

// With no session file, each operation that needs a signed-in session answers kNotSignedIn. The
// local ones (unsubscribe, cancelling dictation or speech, the frontend log) succeed, and
// SniffAttachment checks its argument first.
TEST_F(AppTest, NoSession) {
  w.start();  // no session file in the directory
  // The override line names the directory given to App, so exactly one such line shows that the
  // fixture's directory was the one used.
  EXPECT_EQ(linesWith("velk-zuzo: config dir override " + w.dir.path()), 1);
  EXPECT_EQ(linesWith("velk-zuzo: session not loaded: "), 1);
  EXPECT_EQ(page->call("GetSession").dump(), R"({"ok":true,"value":{"signed_in":false}})");

  const std::string notSignedIn = kNotSignedIn;
  // Each case pairs an operation with arguments shaped as the page sends them and the exact error
  // text wanted. An empty want means the call must succeed.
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
  // The operation name is streamed into the failure message so a failing row names itself.
  for (auto& c : cases) EXPECT_EQ(page->error(c.op, c.args), c.want) << c.op;
  // LogFrontendError works even when signed out. Its origin part is empty here, just as GetSession
  // reports no origin_id while signed out.
  EXPECT_EQ(linesWith("velk-zuzo: frontend uncaught error (origin ): boom"), 1);
  // Not-ready calls log nothing of their own besides GetConversations' first line.
  EXPECT_EQ(linesWith("error: "), 0);
  // Zero requests at the brain fake show that each readiness check answers before any HTTP call is
  // made.
  EXPECT_EQ(w.brain.count(), 0u);
}

// A session file that cannot be read is logged by position only: the parser's own
// message would quote the token it stopped in.
TEST_F(AppTest, UnreadableSessionFileLogsNoToken) {
  // The tokens are held as strings so the cases can splice them into JSON and later search the log
  // for a piece of one.
  const std::string at = testing::kAccessToken, rt = testing::kRefreshToken;
  // head leaves the refresh token's string open, so each case ends the file in its own broken way.
  const std::string head = R"({"access_token": ")" + at + R"(", "refresh_token": ")";
  // truncated cuts the refresh token after nine characters, so its string never closes. malformed
  // follows the whole token with a forbidden escape. oversized pads the file past 1 MiB, so the
  // size check refuses it before any parsing.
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
  // Each case starts and shuts down a fresh App on the same directory, so each start-up reads only
  // that case's file.
  for (auto& c : cases) {
    testing::writeFile(w.dir / "config.json", c.content);
    App app(w.dir.path());
    app.startup(w.host);
    // Only the newest log line is checked. It must be the session-not-loaded line, carrying the
    // position or size text.
    auto lines = logs.messages();
    ASSERT_FALSE(lines.empty()) << c.name;
    EXPECT_TRUE(lines.back().starts_with("velk-zuzo: session not loaded: ")) << lines.back();
    EXPECT_NE(lines.back().find(c.want), std::string::npos) << c.name << ": " << lines.back();
    // No part of the token may leak into the log. The truncated case kept nine characters of it,
    // so a quoted fragment would contain these first six.
    EXPECT_EQ(lines.back().find(rt.substr(0, 6)), std::string::npos) << c.name << ": " << lines.back();
    app.shutdown(w.host);
  }
}

// The latest "velk:connection" the page heard, or null.
Json lastConnection(const testing::FakeHost& host) {
  // A default Json is null, which is returned when no connection event came. Later events
  // overwrite earlier ones, so the newest wins.
  Json last;
  for (auto& e : host.events()) {
    if (e.name == "velk:connection") last = e.payload;
  }
  return last;
}

TEST_F(AppTest, SignedInWithoutBusUntilItComes) {
  // Nothing listens on this port yet. A server is started on the same port further down, so the
  // background retries can find it.
  const int port = testing::FreeLoopbackPort();
  w.writeSession(strfmt("nats://127.0.0.1:%d", port));
  w.brain.reply("GET", "/api/conversations",
                Reply::JSON(R"({"conversations":[{"id":"c1","updated_at":"2026-01-01T00:00:00Z","turn_count":0}]})"));
  w.brain.reply("POST", "/api/conversations",
                Reply::JSON(R"({"id":"n1","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"})"));
  scriptHistory("c1");
  // The start-up goes on waiting for the bus, on a thread of its own as in the window.
  std::jthread startup([&] { w.start(); });
  // The first nats connect line shows start-up has reached the bus step. Start-up runs on its own
  // thread so the page can be called while it waits.
  ASSERT_TRUE(eventually([&] { return linesWith("velk-zuzo: nats connect: ") == 1; }, 10s)) << logs.all();
  EXPECT_EQ(linesWith("velk-zuzo: nats connect: not connected yet; trying again in the background"), 1);
  // bus_down must agree in both places: in the pushed event and in GetConnection's answer.
  ASSERT_TRUE(eventually([&] { return lastConnection(*w.host)["bus_down"] == true; }));
  EXPECT_EQ(page->call("GetConnection")["value"]["bus_down"], true);

  // Sign-in does not wait for the bus. The session is complete while the connection is still
  // pending.
  auto session = page->call("GetSession")["value"];
  EXPECT_EQ(session["signed_in"], true);
  EXPECT_EQ(session["brain_url"], w.brain.url());
  EXPECT_EQ(session["user_id"], w.user);
  EXPECT_EQ(session["origin_id"].get<std::string>().size(), 26u);

  // Listing goes to the brain service over HTTP, so it works without the bus.
  EXPECT_EQ(page->call("GetConversations")["value"].size(), 1u);
  EXPECT_EQ(linesWith("velk-zuzo: GetConversations called"), 1);
  EXPECT_EQ(linesWith("velk-zuzo: GetConversations returned 1 rows"), 1);
  // Opening and creating work without live updates; the subscription failure is logged once.
  EXPECT_EQ(page->call("OpenConversation", {"c1"}).dump(),
            R"({"ok":true,"value":{"conversation_id":"c1","name":"Talk","turns":[]}})");
  EXPECT_EQ(linesWith("velk-zuzo: subscribe conversation c1: nats not connected"), 1);
  EXPECT_EQ(page->call("CreateConversation", {""})["value"]["id"], "n1");
  // CreateConversation with "" posts the JSON body null.
  EXPECT_EQ(w.brain.last().Body, "null");  // an empty mode goes to the service as such
  EXPECT_EQ(linesWith("velk-zuzo: subscribe new conversation n1: nats not connected"), 1);
  // n1 is unsubscribed here while the bus is down. The check near the end proves it is not
  // subscribed once the bus arrives.
  EXPECT_EQ(page->error("UnsubscribeConversation", {"n1"}), "");

  // Every input operation needs the bus, and each fails with the same text while the bus is down.
  EXPECT_EQ(page->error("SendTurn", {"c1", "hi", false}), "nats not connected");
  EXPECT_EQ(page->error("SendTurnWithAttachments", {"c1", "hi", Json::array(), true}), "nats not connected");
  EXPECT_EQ(page->error("SendClarificationAnswer", {"c1", "k1", "yes"}), "nats not connected");
  EXPECT_EQ(page->error("SendCancelTurn", {"c1"}), "nats not connected");

  // The bus comes up; the agent answers before this window has found it again.
  testing::NatsServer server(port, {});
  // This server uses the session's port, so the background retry connects to it.
  ASSERT_TRUE(server.Start());
  auto connected = natsbus::Connect({.URL = server.url()});
  ASSERT_TRUE(connected);
  auto agent = *connected;
  // The streams must exist so that the event published next is stored and can be replayed later.
  ASSERT_TRUE(agent.EnsureStreams(testing::testContext(10s)));
  Json missed = {{"event_id", "ev-missed"}, {"event_type", "attention.answer"}, {"conversation_id", "c1"},
                 {"payload", {{"text", "done"}}}};
  // This is published before the window has reconnected, yet the attention check below still
  // requires it to reach the page.
  ASSERT_TRUE(agent.PublishJS(testing::testContext(), natsbus::SubjectAttention(w.user, "c1"), missed.dump()));

  // join returns only once start-up has finished.
  startup.join();  // connected, relay made, open conversations subscribed
  EXPECT_EQ(lastConnection(*w.host)["bus_down"], false);
  EXPECT_EQ(page->call("GetConnection")["value"]["bus_down"], false);
  // Polls the page's events for a velk:attention event with the given id.
  auto attention = [&](const std::string& id) {
    return eventually([&] {
      for (auto& e : w.host->events()) {
        if (e.name == "velk:attention" && e.payload["event_id"] == id) return true;
      }
      return false;
    });
  };
  EXPECT_TRUE(attention("ev-missed")) << "the durable consumer replays what the window missed";
  Json live = {{"event_id", "ev-live"}, {"event_type", "attention.answer"}, {"conversation_id", "c1"},
               {"payload", {{"text", "more"}}}};
  ASSERT_TRUE(agent.PublishJS(testing::testContext(), natsbus::SubjectAttention(w.user, "c1"), live.dump()));
  EXPECT_TRUE(attention("ev-live"));
  EXPECT_EQ(linesWith("velk-zuzo: subscribe conversation n1"), 0) << "closed before the bus came";
  // With the relay connected, input now publishes.
  EXPECT_EQ(page->error("SendTurn", {"c1", "now", false}), "");
  agent.Close();
  // Shut down here, while `server`, declared in this body, is still running.
  w.app->shutdown(w.host);
  w.app.reset();
}

// Closing the host must end start-up's wait for the bus; otherwise join would block for good.
TEST_F(AppTest, BusThatNeverComesEndsWithTheWindow) {
  w.writeSession(strfmt("nats://127.0.0.1:%d", testing::FreeLoopbackPort()));
  std::jthread startup([&] { w.start(); });
  ASSERT_TRUE(eventually([&] { return lastConnection(*w.host)["bus_down"] == true; }, 10s));
  w.host->close();  // the window closes: the start-up's wait ends with it
  startup.join();
  // After that wait ends, input still reports the bus as not connected.
  EXPECT_EQ(page->error("SendTurn", {"c1", "hi", false}), "nats not connected");
}

TEST_F(AppTest, SignedInWithoutActivityChannel) {
  // The mint answers 500, yet the session file still signs the window in.
  w.brain.reply("POST", "/api/activity-channels", Reply{.Status = 500, .Body = "mint down", .ContentType = "text/plain"});
  w.writeRunningSession();
  w.start();
  EXPECT_EQ(linesWith("velk-zuzo: mint activity channel: velk-brain returned HTTP 500: mint down"), 1);

  // Turns and cancels need an activity channel. They are refused before publishing, so the input
  // stream stays empty.
  EXPECT_EQ(page->error("SendTurn", {"c1", "hi", false}), "no activity channel — restart velk-zuzo");
  EXPECT_EQ(page->error("SendCancelTurn", {"c1"}), "no activity channel — restart velk-zuzo");
  EXPECT_FALSE(w.lastInput("c1"));
  // A clarification answer is published even without a channel, with an empty activity_channel_id.
  // An empty answer is allowed.
  ASSERT_EQ(page->error("SendClarificationAnswer", {"c1", "k1", ""}), "");
  auto in = w.lastInput("c1");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->envelope["activity_channel_id"], "");
  // The payload is compared as parsed JSON, so key order does not matter.
  EXPECT_EQ(nlohmann::json(in->envelope["payload"]), nlohmann::json::parse(R"({"clarification_id":"k1","answer":""})"));
}

TEST_F(AppTest, CallsDuringStartupAnswerAsNotSignedIn) {
  w.writeSession("");
  w.brain.reply("GET", "/api/conversations", Reply::JSON(R"({"conversations":[]})"));
  // The issuer's delay holds start-up inside the session load, which gives the calls below a
  // window while it is unfinished.
  w.issuer.setDelay(500ms);  // the session load waits on discovery
  std::jthread startup([&] { w.start(); });
  // Discovery has been asked but its reply takes 500 ms, so start-up is under way and not done.
  ASSERT_TRUE(eventually([&] { return w.issuer.discoveryRequests() > 0; }));  // start-up is under way
  // A call made mid-start-up sees the signed-out state, not a half-built session.
  EXPECT_EQ(page->error("GetConversations"), kNotSignedIn);
  EXPECT_EQ(page->call("GetSession")["value"].dump(), R"({"signed_in":false})");
  startup.join();
  // After join, the same call succeeds with an empty list.
  EXPECT_EQ(page->call("GetConversations").dump(), R"({"ok":true,"value":[]})");
}

// With an empty directory argument and the environment pointing at an empty directory, no override
// line is logged.
TEST(AppStartup, NoOverrideLineWithoutConfigDir) {
  LogCapture logs;
  testing::TempDir empty;
  testing::ScopedEnv env("VELK_CONFIG_DIR", empty.path());
  App app("");
  app.startup(std::make_shared<testing::FakeHost>());
  EXPECT_FALSE(logs.contains("config dir override")) << logs.all();
  EXPECT_TRUE(logs.contains("velk-zuzo: session not loaded: ")) << logs.all();
  // shutdown is given a null host here.
  app.shutdown(nullptr);
}

}  // namespace
}  // namespace velk::app
