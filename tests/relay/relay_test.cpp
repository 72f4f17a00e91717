#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "relay_fixture.hpp"

namespace velk::relay {
namespace {

using namespace std::chrono_literals;
using testing::connectTestBus;
using testing::EmitRecorder;
using testing::eventually;
using testing::kSentinel;
using testing::LogCapture;
using testing::recordsNamed;
using testing::testContext;
using testing::uniqueName;
using nlohmann::ordered_json;

// A relay for a user of its own, plus a second connection standing in for the agent side.
struct RelayTest : ::testing::Test {
  std::string user = uniqueName("u");
  std::string origin = uniqueName("O");
  std::string channel = "ch1";
  EmitRecorder emitted;
  natsbus::Bus agent = connectTestBus();
  natsbus::Bus relayBus;  // the relay's connection, to wait for its subscriptions
  std::unique_ptr<Manager> relay;

  void SetUp() override { relay = makeRelay(channel); }
  void TearDown() override {
    relay.reset();
    agent.Close();
  }

  std::unique_ptr<Manager> makeRelay(std::string activityChannel) {
    relayBus = connectTestBus();
    return std::make_unique<Manager>(relayBus, emitted.func(), user, origin, std::move(activityChannel));
  }
  // Core subscriptions are live once the server has read them; a round trip on each
  // connection makes sure it has before the test publishes.
  void settle() {
    for (auto* nc : {relayBus.Conn(), agent.Conn()}) {
      if (nc != nullptr) {
        ASSERT_EQ(natsConnection_FlushTimeout(nc, 2000), NATS_OK);
      }
    }
  }

  void publishJS(const std::string& subject, const std::string& data) {
    auto st = agent.PublishJS(testContext(), subject, data);
    ASSERT_TRUE(st) << st.error().text();
  }
  void publishCore(const std::string& subject, const std::string& data) {
    settle();
    ASSERT_TRUE(agent.PublishCore(testContext(), subject, data));
  }
  void publish(const std::string& subject, const std::string& data, bool js) {
    if (js) {
      publishJS(subject, data);
    } else {
      publishCore(subject, data);
    }
  }
  static std::string event(const std::string& id, const std::string& conv = "", const std::string& type = "t.x") {
    ordered_json j = {{"event_id", id}, {"event_type", type}};
    if (!conv.empty()) j["conversation_id"] = conv;
    j["payload"] = {{"n", 1}};
    return j.dump();
  }
  // A negative check's barrier where the relay listens: a sentinel sent last on
  // `subject`, the way the test's own messages went, and awaited on the page. What the
  // relay was going to emit from before it on that path has been emitted by then.
  void barrier(const std::string& subject, bool js) {
    auto id = uniqueName(kSentinel);
    publish(subject, event(id), js);
    ASSERT_TRUE(emitted.arrived(id)) << subject;
  }
  // The same where the relay listens no more: a watcher on the relay's own connection
  // gets the sentinels, and once it has them the server has sent that connection
  // whatever it was going to send for those subjects.
  void drained(const std::vector<std::pair<std::string, bool>>& subjects) {
    testing::Seen watcher;
    std::vector<natsbus::Subscription> subs;
    for (auto& [subject, js] : subjects) {
      auto sub = relayBus.SubscribeCore(testContext(), subject, watcher.handler());
      ASSERT_TRUE(sub) << sub.error().text();
      subs.push_back(*sub);
    }
    settle();
    std::vector<std::string> sent;
    for (auto& [subject, js] : subjects) {
      sent.push_back(event(uniqueName(kSentinel)));
      publish(subject, sent.back(), js);
    }
    for (auto& d : sent) ASSERT_TRUE(watcher.arrived(d));
    for (auto& sub : subs) sub.Close();
  }
  jsConsumerInfo* consumer(const char* stream, const std::string& durable) {
    jsConsumerInfo* ci = nullptr;
    if (js_GetConsumerInfo(&ci, agent.JetStream(), stream, durable.c_str(), nullptr, nullptr) != NATS_OK) return nullptr;
    return ci;
  }
  std::string attentionDurable(const std::string& conv) { return "velk-zuzo-attn-" + origin + "-" + conv; }
};

TEST_F(RelayTest, EventsReachThePageUnderTheirNames) {
  ASSERT_TRUE(relay->Start(testContext()));
  ASSERT_TRUE(relay->Subscribe(testContext(), "c1"));
  publishJS(natsbus::SubjectAttention(user, "c1"), event("a1", "c1", "attention.answer"));
  publishCore(natsbus::SubjectActivity(user, "c1", channel), event("act-own"));
  publishCore(natsbus::SubjectActivityBroadcast(user, "c1"), event("act-all"));
  publishCore(natsbus::SubjectSubagent(user, "c1", channel), event("sub-own"));
  publishCore(natsbus::SubjectSubagentBroadcast(user, "c1"), event("sub-all"));
  publishCore(natsbus::SubjectActivity(user, "c1", "other-client"), event("not-ours"));
  publishJS("velk.conv." + user + ".c9.lifecycle", event("lc1"));
  ASSERT_TRUE(eventually([&] { return emitted.size() >= 6; }));
  barrier(natsbus::SubjectActivity(user, "c1", channel), false);  // after "not-ours"
  std::map<std::string, std::string> byID;
  for (auto& e : emitted.snapshot()) byID[e.payload["event_id"]] = e.name;
  EXPECT_EQ(byID, (std::map<std::string, std::string>{{"a1", "velk:attention"},
                                                      {"act-own", "velk:activity"},
                                                      {"act-all", "velk:activity"},
                                                      {"sub-own", "velk:subagent"},
                                                      {"sub-all", "velk:subagent"},
                                                      {"lc1", "velk:lifecycle"}}));
  for (auto& e : emitted.snapshot()) {
    // Envelopes arrive whole, in their documented form, with the conversation filled in.
    if (e.payload["event_id"] == "lc1") {
      EXPECT_EQ(e.payload.dump(), R"({"event_id":"lc1","event_type":"t.x","conversation_id":"c9","payload":{"n":1}})");
    } else {
      EXPECT_EQ(e.payload["conversation_id"], "c1");
      EXPECT_EQ(e.payload["payload"], ordered_json({{"n", 1}}));
    }
  }
}

TEST_F(RelayTest, EnvelopesNamingTheirConversationReachThePageAsSent) {
  ASSERT_TRUE(relay->Subscribe(testContext(), "c6"));
  // Members the envelope does not know, number forms and key order all survive.
  const std::string sent =
      R"({"payload":{"n":1.50,"z":-0},"event_id":"raw","event_type":"t.x","conversation_id":"c6","extra":[1]})";
  publishCore(natsbus::SubjectActivity(user, "c6", channel), sent);
  publishCore(natsbus::SubjectActivity(user, "c6", channel), event("filled"));
  ASSERT_TRUE(eventually([&] { return emitted.size() >= 2; }));
  auto got = emitted.snapshot();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].text, sent);
  EXPECT_EQ(got[1].text, "");  // no id of its own: filled in and written out
  EXPECT_EQ(got[1].payload["conversation_id"], "c6");
}

TEST_F(RelayTest, StartTwiceKeepsOneLifecycleSubscriptionOfNewEventsOnly) {
  publishJS("velk.conv." + user + ".c1.lifecycle", event("before-start"));
  ASSERT_TRUE(relay->Start(testContext()));
  ASSERT_TRUE(relay->Start(testContext()));
  jsConsumerInfo* ci = consumer("VELK_LIFECYCLE", "velk-zuzo-lc-" + origin);
  ASSERT_NE(ci, nullptr);
  EXPECT_EQ(ci->Config->DeliverPolicy, js_DeliverNew);
  EXPECT_STREQ(ci->Config->FilterSubject, ("velk.conv." + user + ".*.lifecycle").c_str());
  EXPECT_EQ(ci->Config->InactiveThreshold, std::chrono::duration_cast<std::chrono::nanoseconds>(24h).count());
  EXPECT_EQ(ci->Config->AckWait, std::chrono::duration_cast<std::chrono::nanoseconds>(30s).count());
  EXPECT_EQ(ci->Config->MaxDeliver, 5);
  jsConsumerInfo_Destroy(ci);
  publishJS("velk.conv." + user + ".c1.lifecycle", event("after-start", "c1"));
  ASSERT_TRUE(eventually([&] { return emitted.size() >= 1; }));
  barrier("velk.conv." + user + ".c1.lifecycle", true);
  auto got = emitted.snapshot();
  ASSERT_EQ(got.size(), 1u);  // one subscription, and nothing from before Start
  EXPECT_EQ(got[0].payload["event_id"], "after-start");
}

TEST_F(RelayTest, SubscribeTwiceMakesOneSetAndReplaysStoredAttention) {
  publishJS(natsbus::SubjectAttention(user, "c2"), event("stored", "c2"));
  ASSERT_TRUE(relay->Subscribe(testContext(), "c2"));
  ASSERT_TRUE(relay->Subscribe(testContext(), "c2"));
  EXPECT_EQ(relay->SubscribedConversations(), std::vector<std::string>{"c2"});
  jsConsumerInfo* ci = consumer("VELK_ATTENTION", attentionDurable("c2"));
  ASSERT_NE(ci, nullptr);
  EXPECT_EQ(ci->Config->DeliverPolicy, js_DeliverAll);
  EXPECT_EQ(ci->Config->InactiveThreshold, std::chrono::duration_cast<std::chrono::nanoseconds>(24h).count());
  jsConsumerInfo_Destroy(ci);
  publishCore(natsbus::SubjectActivity(user, "c2", channel), event("live"));
  ASSERT_TRUE(eventually([&] { return emitted.size() >= 2; }));
  barrier(natsbus::SubjectAttention(user, "c2"), true);
  barrier(natsbus::SubjectActivity(user, "c2", channel), false);
  EXPECT_EQ(emitted.size(), 2u);
}

TEST_F(RelayTest, ResubscribingResumesTheAttentionConsumer) {
  ASSERT_TRUE(relay->Subscribe(testContext(), "c3"));
  publishJS(natsbus::SubjectAttention(user, "c3"), event("first", "c3"));
  ASSERT_TRUE(eventually([&] { return emitted.size() == 1; }));
  relay->Unsubscribe("c3");
  relay->Unsubscribe("never-subscribed");
  EXPECT_TRUE(relay->SubscribedConversations().empty());
  publishJS(natsbus::SubjectAttention(user, "c3"), event("while-away", "c3"));
  publishCore(natsbus::SubjectActivity(user, "c3", channel), event("lost-activity"));
  drained({{natsbus::SubjectAttention(user, "c3"), true}, {natsbus::SubjectActivity(user, "c3", channel), false}});
  EXPECT_EQ(emitted.size(), 1u);
  ASSERT_TRUE(relay->Subscribe(testContext(), "c3"));
  ASSERT_TRUE(eventually([&] { return emitted.size() == 2; }));
  barrier(natsbus::SubjectAttention(user, "c3"), true);
  barrier(natsbus::SubjectActivity(user, "c3", channel), false);
  auto got = emitted.snapshot();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].payload["event_id"], "while-away");
}

// Without an activity channel a conversation still hears its attention events and the
// broadcasts; the channel's own subjects are added when it is minted, for every
// conversation subscribed before, and inputs carry it from then on.
TEST_F(RelayTest, ActivityChannelMintedLater) {
  auto noChannel = makeRelay("");
  ASSERT_TRUE(noChannel->Subscribe(testContext(), "c4"));
  EXPECT_EQ(noChannel->turnEnvelope("q", {}, false).ActivityChannelID, "");
  publishJS(natsbus::SubjectAttention(user, "c4"), event("heard", "c4"));
  publishCore(natsbus::SubjectActivity(user, "c4", "ch-late"), event("not-yet"));
  ASSERT_TRUE(eventually([&] { return emitted.size() == 1; }));
  barrier(natsbus::SubjectActivityBroadcast(user, "c4"), false);

  EXPECT_EQ(noChannel->setActivityChannel(testContext(), "a.b").error().text(), R"(nats: invalid activity channel id "a.b")");
  ASSERT_TRUE(noChannel->setActivityChannel(testContext(), "ch-late"));
  EXPECT_EQ(noChannel->activityChannelID(), "ch-late");
  EXPECT_EQ(noChannel->turnEnvelope("q", {}, false).ActivityChannelID, "ch-late");
  ASSERT_TRUE(noChannel->setActivityChannel(testContext(), "ch-other")) << "once";
  EXPECT_EQ(noChannel->activityChannelID(), "ch-late");
  publishCore(natsbus::SubjectActivity(user, "c4", "ch-late"), event("now"));
  publishCore(natsbus::SubjectSubagent(user, "c4", "ch-late"), event("sub"));
  ASSERT_TRUE(emitted.arrived("now"));
  ASSERT_TRUE(emitted.arrived("sub"));
  for (const auto& e : emitted.snapshot()) EXPECT_NE(e.payload["event_id"], "not-yet");
  // A conversation subscribed afterwards gets the channel's subjects at once.
  ASSERT_TRUE(noChannel->Subscribe(testContext(), "c5"));
  publishCore(natsbus::SubjectActivity(user, "c5", "ch-late"), event("c5-now"));
  ASSERT_TRUE(emitted.arrived("c5-now"));
}

TEST_F(RelayTest, UndecodableMessagesAreLoggedAckedAndDropped) {
  LogCapture logs;
  ASSERT_TRUE(relay->Start(testContext()));
  ASSERT_TRUE(relay->Subscribe(testContext(), "c5"));
  const std::string bad[] = {"not json", "[1,2]", R"("text")", R"({"event_id":5})", R"({"payload":{"a":[)", "",
                             R"({"conversation_id":"c5","event_id":5})", R"({"conversation_id":"c5","payload":[}})"};
  for (auto& b : bad) {
    publishJS(natsbus::SubjectAttention(user, "c5"), b);
    publishCore(natsbus::SubjectActivity(user, "c5", channel), b);
    publishCore(natsbus::SubjectSubagentBroadcast(user, "c5"), b);
  }
  publishJS("velk.conv." + user + ".c5.lifecycle", "[]");
  publishJS(natsbus::SubjectAttention(user, "c5"), event("good", "c5"));
  ASSERT_TRUE(eventually([&] { return emitted.size() == 1; }));
  ASSERT_TRUE(eventually([&] { return recordsNamed(logs, "nats: decode subagent envelope").size() == std::size(bad); }));
  auto attention = recordsNamed(logs, "nats: decode attention envelope");
  ASSERT_EQ(attention.size(), std::size(bad));
  EXPECT_EQ(attention[0]["level"], "warn");
  EXPECT_EQ(attention[0]["conversation_id"], "c5");
  EXPECT_TRUE(attention[0].contains("error"));
  EXPECT_EQ(recordsNamed(logs, "nats: decode activity envelope").size(), std::size(bad));
  // Lifecycle comes through a consumer of its own, in no order with the attention one.
  ASSERT_TRUE(eventually([&] { return recordsNamed(logs, "nats: decode lifecycle envelope").size() == 1; }));
  auto lifecycle = recordsNamed(logs, "nats: decode lifecycle envelope");
  ASSERT_EQ(lifecycle.size(), 1u);
  EXPECT_EQ(lifecycle[0]["subject"], "velk.conv." + user + ".c5.lifecycle");
  EXPECT_TRUE(recordsNamed(logs, "jetstream handler error; nak'ing for redelivery").empty());
  // Every attention message was acknowledged: nothing waits for redelivery.
  ASSERT_TRUE(eventually([&] {
    jsConsumerInfo* ci = consumer("VELK_ATTENTION", attentionDurable("c5"));
    bool acked = ci && ci->NumAckPending == 0 && ci->NumRedelivered == 0 && ci->AckFloor.Consumer == std::size(bad) + 1;
    if (ci) jsConsumerInfo_Destroy(ci);
    return acked;
  }));
}

TEST_F(RelayTest, SubjectTokensInConversationIdsAreRefused) {
  for (std::string id : {"a.b", "*", ">", "a b"}) {
    auto st = relay->Subscribe(testContext(), id);
    ASSERT_FALSE(st) << id;
    EXPECT_EQ(st.error().text(), "nats: invalid conversation id " + quote(id));
    auto pub = relay->PublishInput(testContext(), id, relay->cancelEnvelope(), "");
    ASSERT_FALSE(pub);
    EXPECT_EQ(pub.error().text(), "nats: invalid conversation id " + quote(id));
  }
  EXPECT_TRUE(relay->SubscribedConversations().empty());
  auto empty = relay->Subscribe(testContext(), "");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().text(), "nats: empty conversation id");
}

// A user id or an activity channel that is not one subject token would widen every
// subscription ("u.*" reaches other users' conversations), so nothing is subscribed
// or published under it.
TEST_F(RelayTest, SubjectTokensInUserAndChannelIdsAreRefused) {
  struct Case {
    std::string user, channel, want;
  } cases[] = {
      {"a.b", "ch1", R"(nats: invalid user id "a.b")"},
      {"*", "ch1", R"(nats: invalid user id "*")"},
      {user, ">", R"(nats: invalid activity channel id ">")"},
      {user, "x.*", R"(nats: invalid activity channel id "x.*")"},
      {user, "a b", R"(nats: invalid activity channel id "a b")"},
  };
  for (auto& c : cases) {
    Manager m(connectTestBus(), emitted.func(), c.user, origin, c.channel);
    auto sub = m.Subscribe(testContext(), "c7");
    ASSERT_FALSE(sub) << c.want;
    EXPECT_EQ(sub.error().text(), c.want);
    EXPECT_TRUE(m.SubscribedConversations().empty());
    if (c.user == user) continue;  // the channel plays no part in the lifecycle or the input subject
    auto start = m.Start(testContext());
    ASSERT_FALSE(start) << c.want;
    EXPECT_EQ(start.error().text(), c.want);
    auto pub = m.PublishInput(testContext(), "c7", m.cancelEnvelope(), "");
    ASSERT_FALSE(pub) << c.want;
    EXPECT_EQ(pub.error().text(), c.want);
  }
}

TEST_F(RelayTest, PublishInputCarriesTheRelaysOwnIdsItsInputIdAndTheTokenHeaderOnlyWhenGiven) {
  std::mutex mu;  // guards seen
  std::vector<natsbus::Message> seen;
  auto sub = agent.SubscribeCore(Context::Background(), natsbus::SubjectInput(user, "c6"),
                                 [&](const Context&, const natsbus::Message& m) -> Status {
                                   std::lock_guard lock(mu);
                                   seen.push_back(m);
                                   return {};
                                 });
  ASSERT_TRUE(sub);
  settle();
  auto turn = relay->turnEnvelope("hi", {}, false);
  EXPECT_EQ(turn.OriginID, origin);
  EXPECT_EQ(turn.ActivityChannelID, channel);
  ASSERT_TRUE(relay->PublishInput(testContext(), "c6", turn, "tok-123"));
  ASSERT_TRUE(relay->PublishInput(testContext(), "c6", turn, ""));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return seen.size() == 2;
  }));
  EXPECT_EQ(seen[0].Headers,
            (natsbus::Headers{{"Authorization", {"Bearer tok-123"}}, {"Nats-Msg-Id", {turn.InputID}}}));
  EXPECT_EQ(seen[1].Headers, (natsbus::Headers{{"Nats-Msg-Id", {turn.InputID}}}));
  EXPECT_EQ(seen[0].Data, ordered_json(turn).dump());
  sub->Close();
}

TEST_F(RelayTest, CloseIsFinal) {
  ASSERT_TRUE(relay->Start(testContext()));
  ASSERT_TRUE(relay->Subscribe(testContext(), "c7"));
  relay->Close();
  relay->Close();
  EXPECT_TRUE(relay->SubscribedConversations().empty());
  auto sub = relay->Subscribe(testContext(), "c7");
  ASSERT_FALSE(sub);
  EXPECT_EQ(sub.error().text(), "nats: not connected");
  auto start = relay->Start(testContext());
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error().text(), "nats: not connected");
  auto pub = relay->PublishInput(testContext(), "c7", relay->cancelEnvelope(), "t");
  ASSERT_FALSE(pub);
  EXPECT_EQ(pub.error().text(), "nats: not connected");
  publishJS(natsbus::SubjectAttention(user, "c7"), event("after-close", "c7"));
  // Close took the relay's connection with it: once that has drained, every delivery
  // it will ever make has been made.
  ASSERT_TRUE(natsbus::AwaitClosed(15s));
  EXPECT_EQ(emitted.size(), 0u);
  // The durable consumer stays on the server (until its inactivity threshold).
  jsConsumerInfo* ci = consumer("VELK_ATTENTION", attentionDurable("c7"));
  EXPECT_NE(ci, nullptr);
  if (ci) jsConsumerInfo_Destroy(ci);
}

TEST_F(RelayTest, ConcurrentSubscribesAndCloseLeaveNothingBehind) {
  std::vector<std::jthread> threads;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      if (relay->Subscribe(testContext(), "c8")) ++ok;
      if (i == 3) relay->Close();
    });
  }
  threads.clear();
  EXPECT_TRUE(relay->SubscribedConversations().empty());
  publishCore(natsbus::SubjectActivity(user, "c8", channel), event("x"));
  ASSERT_TRUE(natsbus::AwaitClosed(15s));  // the relay's connection has made its last delivery
  EXPECT_EQ(emitted.size(), 0u);
}

}  // namespace
}  // namespace velk::relay
