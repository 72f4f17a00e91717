// A turn against a three-node cluster whose input stream loses its leader or its
// quorum while the turn goes out: the page is told the truth (sent, or not
// confirmed), and the stream holds the input once, however often it is sent again.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "app_fixture.hpp"
#include "support/nats_cluster.hpp"

namespace velk::app {
namespace {

using namespace std::chrono_literals;
using testing::AppTest;
using testing::Json;
using testing::NatsCluster;

std::uint64_t storedInputs(jsCtx* js) {
  std::uint64_t n = 0;
  bool known = testing::eventually(
      [&] {
        jsStreamInfo* info = nullptr;
        jsErrCode jerr{};
        if (js_GetStreamInfo(&info, js, "VELK_INPUT", nullptr, &jerr) != NATS_OK) return false;
        n = info->State.Msgs;
        jsStreamInfo_Destroy(info);
        return true;
      },
      30s);
  EXPECT_TRUE(known) << "the input stream never answered";
  return n;
}

struct FailoverTest : AppTest {
  NatsCluster cluster;
  void SetUp() override {
    ASSERT_TRUE(cluster.Start());
    auto agent = natsbus::Connect(natsbus::Config{.URL = cluster.url()});
    ASSERT_TRUE(agent) << agent.error().text();
    w.agent = *agent;
    for (auto [name, subject] : {std::pair{"VELK_INPUT", "velk.conv.*.*.input"},
                                 std::pair{"VELK_ATTENTION", "velk.conv.*.*.attention"},
                                 std::pair{"VELK_LIFECYCLE", "velk.conv.*.*.lifecycle"}}) {
      auto st = NatsCluster::AddReplicatedStream(w.agent.JetStream(), name, {subject});
      ASSERT_TRUE(st) << st.error().text();
    }
    w.writeSession(cluster.url());
    w.start();
  }
  void TearDown() override {
    w.app->shutdown(w.host);  // while the cluster still runs, so the drain ends at once
    w.agent.Close();
    AppTest::TearDown();
  }
};

TEST_F(FailoverTest, TurnIsStoredOnceAndNeverReportedFailedWhenItMayHaveBeenStored) {
  enum class Outage { LeaderKilledAsTheTurnGoesOut, QuorumLostUnderTheLeader };
  struct Case {
    const char* name;
    Outage outage;
  };
  const Case cases[] = {
      {"the leader is killed as the turn goes out", Outage::LeaderKilledAsTheTurnGoesOut},
      {"the leader's quorum is lost", Outage::QuorumLostUnderTheLeader},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto leader = NatsCluster::StreamLeader(w.agent.JetStream(), "VELK_INPUT");
    ASSERT_TRUE(leader) << leader.error().text();
    int leaderNode = NatsCluster::nodeNamed(*leader);
    ASSERT_GE(leaderNode, 0) << *leader;
    auto before = storedInputs(w.agent.JetStream());
    std::vector<int> down;
    if (c.outage == Outage::QuorumLostUnderTheLeader) {
      for (int i = 0; i < NatsCluster::kNodes; ++i) {
        if (i != leaderNode) down.push_back(i);
      }
    } else {
      down.push_back(leaderNode);
    }
    // A leader dies as the turn goes out; a quorum is gone before it does (else the
    // stream could still confirm it in time).
    bool killFirst = c.outage == Outage::QuorumLostUnderTheLeader;
    if (killFirst) {
      for (int i : down) cluster.node(i).Kill();
    }
    auto sent = std::async(std::launch::async, [&] { return page->call("SendTurn", {"c-fo", c.name, false}); });
    if (!killFirst) {
      for (int i : down) cluster.node(i).Kill();
    }
    Json r = sent.get();

    std::string inputID;
    if (!r["ok"].get<bool>()) {
      auto text = r["error"].get<std::string>();
      ASSERT_EQ(text.rfind("publish input: not confirmed: ", 0), 0u) << text;
      ASSERT_TRUE(r.contains("detail")) << r.dump();
      inputID = r["detail"]["input_id"].get<std::string>();
      ASSERT_EQ(inputID.size(), 26u);
    } else {
      // Confirmed at once: only possible when the stream answered before it lost its
      // leader; a quorum that is gone never confirms.
      EXPECT_EQ(c.outage, Outage::LeaderKilledAsTheTurnGoesOut);
    }
    for (int i : down) ASSERT_TRUE(cluster.node(i).Start()) << cluster.node(i).output();
    if (!inputID.empty()) {
      // "Send again" until the stream confirms; it repeats the input, not the turn.
      std::string again;
      ASSERT_TRUE(testing::eventually([&] { return (again = page->error("SendInputAgain", {inputID})).empty(); }, 60s))
          << again;
      EXPECT_EQ(page->error("SendInputAgain", {inputID}), "no unconfirmed input " + inputID)
          << "a confirmed input is not held any longer";
    }
    EXPECT_EQ(storedInputs(w.agent.JetStream()), before + 1);
    std::optional<testing::AppWorld::Input> last;
    // The agent's own connection may still be finding a node that answers.
    ASSERT_TRUE(testing::eventually([&] { return (last = w.lastInput("c-fo")).has_value(); }, 30s));
    EXPECT_EQ((*last).envelope["payload"]["question"], c.name);
    if (!inputID.empty()) {
      EXPECT_EQ((*last).envelope["input_id"], inputID);
    }
  }
}

}  // namespace
}  // namespace velk::app
