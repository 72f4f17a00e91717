// The window's links as the page hears of them: a brain service that cannot be reached
// is marked down by the call that found it so, and up again by the probe once it is
// back, without another call; each change is told once, numbered.

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "app/connection.hpp"
#include "httpclient/httpclient.hpp"
#include "support/fake_brain.hpp"
#include "support/nats_server.hpp"
#include "support/scratch.hpp"

namespace velk::app {
namespace {

using namespace std::chrono_literals;

struct Heard {
  std::mutex mu;
  std::vector<ConnectionStatus> all;  // guarded by mu
  std::vector<ConnectionStatus> copy() {
    std::lock_guard lock(mu);
    return all;
  }
};

TEST(Connection, BrainDownUntilTheProbeFindsItBack) {
  Heard heard;
  Connection conn([&](const ConnectionStatus& s) {
    std::lock_guard lock(heard.mu);
    heard.all.push_back(s);
  });
  const int port = testing::FreeLoopbackPort();
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto http = std::make_shared<httpclient::HTTPClient>(5s);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  conn.watchBrain(ctx, http, url);

  // A call that finds nobody there.
  auto refused = http->Do({.Method = "GET", .URL = url + "api/conversations"});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(conn.status().brain_down);
  EXPECT_FALSE(conn.status().bus_down);

  testing::FakeBrain back(port);  // 404 to everything: an answer all the same
  ASSERT_TRUE(testing::eventually([&] { return !conn.status().brain_down; }, 3 * Connection::kProbeEvery));
  auto seen = heard.copy();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[0].brain_down);
  EXPECT_FALSE(seen[1].brain_down);
  EXPECT_LT(seen[0].seq, seen[1].seq);

  // Nothing new is told while nothing changes; the bus and the sign-in service are
  // told apart.
  ASSERT_TRUE(http->Do({.Method = "GET", .URL = url}));
  conn.setBusDown(false);
  EXPECT_EQ(heard.copy().size(), 2u);
  conn.setBusDown(true);
  conn.setSignInDown(true);
  auto now = conn.status();
  EXPECT_TRUE(now.bus_down && now.sign_in_down && !now.brain_down);
  EXPECT_EQ(heard.copy().back().seq, now.seq);
  cancel();
}

TEST(Connection, EndsItsProbeWhenDestroyedWithAContextThatNeverEnds) {
  auto http = std::make_shared<httpclient::HTTPClient>(5s);
  {
    Connection conn(nullptr);
    conn.watchBrain(Context::Background(), http, "http://127.0.0.1:1/");
    (void)http->Do({.Method = "GET", .URL = "http://127.0.0.1:1/"});
    EXPECT_TRUE(conn.status().brain_down);
  }
  // The client outlives the Connection; it no longer tells anybody.
  (void)http->Do({.Method = "GET", .URL = "http://127.0.0.1:1/"});
}

}  // namespace
}  // namespace velk::app
