#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

#include "relay_fixture.hpp"

namespace velk::relay {
namespace {

using namespace std::chrono_literals;
using testing::EmitRecorder;
using testing::eventually;
using testing::LogCapture;
using testing::NatsServer;
using testing::recordsNamed;

// The server goes away and comes back (same port, same store) while the agent side
// publishes a stream of attention events: everything it got acknowledged, before and
// after the restart, reaches the page.
TEST(Reconnect, AttentionEventsSurviveAServerRestart) {
  NatsServer server;  // a server of its own: the restart must not disturb other tests
  ASSERT_TRUE(server.Start());
  LogCapture logs;
  auto relayBus = natsbus::Connect({.URL = server.url(), .Name = "relay-rc", .ReconnectWait = 50ms});
  auto agent = natsbus::Connect({.URL = server.url(), .Name = "agent-rc", .ReconnectWait = 50ms});
  ASSERT_TRUE(relayBus && agent);
  ASSERT_TRUE(agent->EnsureStreams(testing::testContext()));
  EmitRecorder emitted;
  Manager relay(*relayBus, emitted.func(), "u-rc", "ORIGIN", "ch", {.AckWait = 1s});
  ASSERT_TRUE(relay.Subscribe(testing::testContext(), "c1"));

  std::mutex mu;  // guards acked
  std::set<std::string> acked;
  std::atomic<bool> restarted{false};
  std::jthread publisher([&](std::stop_token stop) {
    for (int i = 0; i < 60 && !stop.stop_requested(); ++i) {
      std::string id = "e" + std::to_string(i);
      std::string data = nlohmann::ordered_json({{"event_id", id}, {"event_type", "attention.answer"}, {"payload", nullptr}}).dump();
      // Retried until stored: while the server is away the publish fails.
      while (!stop.stop_requested()) {
        if (agent->PublishJS(testing::testContext(500ms), natsbus::SubjectAttention("u-rc", "c1"), data)) break;
        std::this_thread::sleep_for(20ms);
      }
      {
        std::lock_guard lock(mu);
        acked.insert(id);
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return acked.size() >= 20;
  }));
  ASSERT_TRUE(server.Restart()) << server.output();
  restarted = true;
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return acked.size() == 60;
  }, 20s));
  auto missing = [&] {
    std::set<std::string> seen;
    for (auto& e : emitted.snapshot()) seen.insert(e.payload["event_id"].get<std::string>());
    std::vector<std::string> out;
    std::lock_guard lock(mu);
    for (auto& id : acked) {
      if (!seen.contains(id)) out.push_back(id);
    }
    return out;
  };
  EXPECT_TRUE(eventually([&] { return missing().empty(); }, 10s)) << ::testing::PrintToString(missing());
  for (auto& e : emitted.snapshot()) EXPECT_EQ(e.payload["conversation_id"], "c1");

  auto reconnected = recordsNamed(logs, "nats reconnected");
  auto ofRelay = std::find_if(reconnected.begin(), reconnected.end(), [](auto& r) { return r["name"] == "relay-rc"; });
  ASSERT_NE(ofRelay, reconnected.end()) << logs.all();
  EXPECT_EQ((*ofRelay)["level"], "info");
  EXPECT_EQ((*ofRelay)["url"], server.url());
  EXPECT_FALSE(recordsNamed(logs, "nats disconnected").empty());

  publisher.request_stop();
  publisher.join();
  relay.Close();
  agent->Close();
}

}  // namespace
}  // namespace velk::relay
