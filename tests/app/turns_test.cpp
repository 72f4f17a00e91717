// Turns and events: what each input operation publishes on the bus, live events on
// their way to the page, and input when the bus or the token fails.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "app_fixture.hpp"

namespace velk::app {
namespace {

using namespace std::chrono_literals;
using testing::AppTest;
using testing::eventually;
using testing::Reply;
using testing::Json;

// Checks arguments, then publishes each input kind and inspects its envelope. After that it
// forwards a live event, survives a deleted session file and shuts down.
TEST_F(AppTest, RunningPublishesInputAndForwardsEvents) {
  w.writeRunningSession();
  scriptHistory("c-live");
  w.start();
  std::string origin = page->call("GetSession")["value"]["origin_id"];
  ASSERT_EQ(origin.size(), 26u);
  // Start-up logs no lifecycle subscription.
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
  // The argument dump tells apart two rows that use the same operation.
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
  // Every envelope's input_id goes into this set. Its final size must equal the case count, so no
  // two inputs share an id.
  std::set<std::string> inputIDs;
  // Each input's sequence must be higher than the previous one, starting above 0.
  std::uint64_t lastSeq = 0;
  for (auto& c : cases) {
    ASSERT_EQ(page->error(c.op, c.args), "") << c.op;
    // lastInput reads the newest input for c-env, so each case sees its own publish.
    auto in = w.lastInput("c-env");
    ASSERT_TRUE(in) << c.op;
    EXPECT_GT(in->seq, lastSeq);
    lastSeq = in->seq;
    EXPECT_EQ(in->authorization, std::string("Bearer ") + testing::kAccessToken);
    Json env = in->envelope;
    std::string id = env["input_id"];
    EXPECT_EQ(id.size(), 26u);
    inputIDs.insert(id);
    // input_id differs on each call, so it is removed before the exact comparison.
    env.erase("input_id");
    // Keys inside the payload carry no order.
    EXPECT_EQ(nlohmann::json(env["payload"]), nlohmann::json::parse(c.payload)) << c.op;
    // The payload was already compared, so it is nulled to let the rest of the envelope be
    // compared whole as text.
    env["payload"] = nullptr;
    Json want = {{"activity_channel_id", "ch-app"}, {"type", c.type}, {"payload", nullptr},
                 {"source", "zuzo"}, {"origin_id", origin}};
    // The last argument true adds voice: true. With false the key is absent, not false.
    if (c.voice) want["voice"] = true;
    EXPECT_EQ(env.dump(), want.dump()) << c.op;
  }
  EXPECT_EQ(inputIDs.size(), std::size(cases));

  // A live attention event of an opened conversation reaches the page as a page event.
  ASSERT_TRUE(page->call("OpenConversation", {"c-live"})["ok"]);
  Json event = {{"event_id", "ev-1"}, {"event_type", "attention.answer"}, {"conversation_id", "c-live"},
                {"payload", {{"text", "done"}}}};
  ASSERT_TRUE(w.agent.PublishJS(testing::testContext(), natsbus::SubjectAttention(w.user, "c-live"), event.dump()));
  ASSERT_TRUE(eventually([&] {
    for (auto& e : w.host->events()) {
      if (e.name == "velk:attention" && e.payload["event_id"] == "ev-1") return true;
    }
    return false;
  }));

  // The session file deleted under a running program: the tokens in memory still serve.
  std::filesystem::remove(w.dir / "config.json");
  // Deleting config.json does not sign the window out. The next turn still publishes.
  EXPECT_EQ(page->error("SendTurn", {"c-env", "after delete", false}), "");
  EXPECT_EQ(w.lastInput("c-env")->envelope["payload"]["question"], "after delete");

  // Stopped: the relay is gone, and its connection carried this run's name.
  w.app->shutdown(w.host);
  // After shutdown, input fails as if there were no bus, and unsubscribe still succeeds.
  EXPECT_EQ(page->error("SendTurn", {"c-env", "late", false}), "nats not connected");
  EXPECT_EQ(page->error("UnsubscribeConversation", {"c-live"}), "");
  // The relay's connection is named velk-zuzo- plus the first eight characters of the origin id,
  // and its close record must carry that name.
  std::string name = "velk-zuzo-" + origin.substr(0, 8);
  EXPECT_TRUE(eventually([&] {
    for (auto& r : testing::recordsNamed(logs, "nats connection closed")) {
      if (r.value("name", "") == name) return true;
    }
    return false;
  })) << logs.all();
}

TEST_F(AppTest, BusThatGoesAwayFailsInputInsteadOfHanging) {
  // The setup connects once to create the streams, then closes before the window starts.
  testing::NatsServer own;  // a server of this test's own, so stopping it disturbs nobody
  ASSERT_TRUE(own.Start());
  {
    auto bus = natsbus::Connect({.URL = own.url()});
    ASSERT_TRUE(bus);
    ASSERT_TRUE(bus->EnsureStreams(testing::testContext()));
    bus->Close();
  }
  w.writeSession(own.url());
  w.start();
  ASSERT_EQ(page->error("SendTurn", {"c1", "before", false}), "");
  // With its server stopped, the publish must fail within 10 s with a "publish input: " error
  // instead of blocking.
  own.Stop();
  auto started = std::chrono::steady_clock::now();
  auto err = page->error("SendTurn", {"c1", "during", false});
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(err.starts_with("publish input: ")) << err;
  // A failed publish leaves the session signed in.
  EXPECT_EQ(page->call("GetSession")["value"]["signed_in"], true);
}

TEST_F(AppTest, TokenThatCannotBeRefreshed) {
  // The session expired an hour ago and the issuer refuses with invalid_grant, so the first input
  // must refresh, and the refresh fails.
  w.issuer.setTokenReply(testing::FakeIssuer::Reply{400, "application/json", R"({"error":"invalid_grant"})"});
  w.agent = testing::connectTestBus();
  w.writeSession(testing::NatsServer::Shared().url(), Time::Now().add(-std::chrono::hours(1)));
  w.start();
  auto err = page->error("SendClarificationAnswer", {"c1", "k1", "yes"});
  EXPECT_TRUE(err.starts_with("acquire bearer token: ")) << err;
  // Without a token, nothing is published.
  EXPECT_FALSE(w.lastInput("c1"));
}

}  // namespace
}  // namespace velk::app
