#include <gtest/gtest.h>

#include "support/bus.hpp"
#include "base/url.hpp"
#include "natsbus/internal.hpp"
#include "support/silent_listener.hpp"

namespace velk::natsbus {
namespace {

using namespace std::chrono_literals;
using testing::connectTestBus;
using testing::eventually;
using testing::LogCapture;
using testing::NatsServer;
using testing::recordsNamed;

TEST(Connect, RequiresURL) {
  auto bus = Connect({});
  ASSERT_FALSE(bus);
  EXPECT_EQ(bus.error().text(), "natsbus.Config.URL is required");
}

TEST(Connect, DefaultsFillZeroValues) {
  auto bus = connectTestBus();
  ASSERT_TRUE(bus);
  EXPECT_EQ(bus.config().Name, "velk");
  EXPECT_EQ(bus.config().ReconnectWait, 2s);
  EXPECT_EQ(bus.config().MaxReconnects, -1);
  EXPECT_TRUE(bus.config().Credentials.empty());
  EXPECT_TRUE(bus.IsConnected());
  EXPECT_NE(bus.Conn(), nullptr);
  EXPECT_NE(bus.JetStream(), nullptr);
  // Values that are set stay.
  auto kept = applyDefaults({.URL = "nats://x", .Name = "n", .ReconnectWait = 5ms, .MaxReconnects = 3});
  EXPECT_EQ(kept.Name, "n");
  EXPECT_EQ(kept.ReconnectWait, 5ms);
  EXPECT_EQ(kept.MaxReconnects, 3);
  bus.Close();
}

TEST(Connect, UnreachableServerFailsAtOnce) {
  std::string url = "nats://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort());
  auto bus = Connect({.URL = url});
  ASSERT_FALSE(bus);
  EXPECT_EQ(bus.error().text().rfind("connect nats \"" + url + "\": ", 0), 0u) << bus.error().text();
  ASSERT_NE(bus.error().cause(), nullptr);
}

// Asked to, the bus is handed back although nobody answers yet, and gets there once a
// server comes; every change of the connection is told, in order.
TEST(Connect, RetryOnFailedConnectGetsThereWhenTheServerComes) {
  LogCapture logs;
  const int port = testing::FreeLoopbackPort();
  std::mutex mu;
  std::vector<ConnectionEvent> seen;  // guarded by mu
  auto bus = Connect({.URL = "nats://127.0.0.1:" + std::to_string(port),
                      .Name = "late",
                      .ReconnectWait = 100ms,
                      .RetryOnFailedConnect = true,
                      .OnConnection = [&](ConnectionEvent ev) {
                        std::lock_guard lock(mu);
                        seen.push_back(ev);
                      }});
  ASSERT_TRUE(bus) << bus.error().text();
  EXPECT_FALSE(bus->IsConnected());
  {
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 200ms);
    auto waited = bus->WaitConnected(ctx);
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().text(), ErrDeadlineExceeded.text());
  }

  NatsServer server(port, {});
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(bus->WaitConnected(testing::testContext(10s)));
  EXPECT_TRUE(bus->IsConnected());
  EXPECT_TRUE(eventually([&] { return !recordsNamed(logs, "nats connected").empty(); }));
  EXPECT_EQ(recordsNamed(logs, "nats connected")[0]["name"], "late");

  server.Stop();
  ASSERT_TRUE(eventually([&] { return !bus->IsConnected(); }));
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(bus->WaitConnected(testing::testContext(10s)));
  bus->Close();
  ASSERT_TRUE(AwaitClosed(10s));
  std::lock_guard lock(mu);
  // Closing a connection that is up loses it first.
  const std::vector<ConnectionEvent> want = {ConnectionEvent::Connected, ConnectionEvent::Disconnected,
                                             ConnectionEvent::Reconnected, ConnectionEvent::Disconnected,
                                             ConnectionEvent::Closed};
  EXPECT_EQ(seen, want);
}

// A session may list several servers; a dead one in the list only delays the start.
TEST(Connect, ServerListConnectsToTheLiveServer) {
  const std::string live = NatsServer::Shared().url();
  const std::string dead = "nats://127.0.0.1:" + std::to_string(testing::FreeLoopbackPort());
  for (const std::string& url : {dead + "," + live, live + "," + dead, dead + ", " + live}) {
    auto bus = Connect({.URL = url, .MaxReconnects = 1});
    ASSERT_TRUE(bus) << url << ": " << bus.error().text();
    EXPECT_TRUE(bus->IsConnected()) << url;
    bus->Close();
  }
}

// A server that takes the connection and never answers holds the client for its whole
// per-server limit, here several of them in a row; the caller's context ends the wait.
TEST(Connect, EndsWithTheCallersContextWhileTheServerIsSilent) {
  testing::SilentListener silent;
  std::string url;
  for (int i = 0; i < 3; ++i) url += (i ? "," : "") + silent.url("nats");
  struct Case {
    const char* name;
    bool byDeadline;
    Error want;
  };
  const Case cases[] = {
      {"cancel", false, ErrCanceled},
      {"deadline", true, ErrDeadlineExceeded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = c.byDeadline ? Context::WithTimeout(Context::Background(), 200ms)
                                      : Context::WithCancel(Context::Background());
    std::jthread canceller;
    if (!c.byDeadline) {
      canceller = std::jthread([cancel = cancel] {
        std::this_thread::sleep_for(200ms);
        cancel();
      });
    }
    auto start = std::chrono::steady_clock::now();
    auto bus = Connect(ctx, {.URL = url, .MaxReconnects = 1});
    auto took = std::chrono::steady_clock::now() - start;
    cancel();
    ASSERT_FALSE(bus);
    EXPECT_TRUE(is(bus.error(), c.want)) << bus.error().text();
    EXPECT_EQ(bus.error().text().rfind("connect nats \"" + url + "\": ", 0), 0u) << bus.error().text();
    EXPECT_LT(took, 4s);  // three silent servers hold the client for 6 s
  }
}

TEST(Connect, FailureNamesTheServerWithoutItsSecrets) {
  LogCapture logs;
  const int port = testing::FreeLoopbackPort();
  for (std::string secret : {"alice:S3CRET", "TOK3N"}) {
    auto bus = Connect({.URL = "nats://" + secret + "@127.0.0.1:" + std::to_string(port)});
    ASSERT_FALSE(bus);
    EXPECT_EQ(bus.error().text().find(secret.substr(secret.find(':') + 1)), std::string::npos) << bus.error().text();
    EXPECT_NE(bus.error().text().find("xxxxx@127.0.0.1"), std::string::npos) << bus.error().text();
  }
  EXPECT_FALSE(logs.contains("S3CRET")) << logs.all();
  EXPECT_FALSE(logs.contains("TOK3N")) << logs.all();
}

TEST(Connect, MissingCredentialsFileFails) {
  auto bus = Connect({.URL = NatsServer::Shared().url(), .Credentials = "/nonexistent/user.creds"});
  ASSERT_FALSE(bus);
  EXPECT_EQ(bus.error().text().rfind("connect nats \"", 0), 0u) << bus.error().text();
}

TEST(Close, AbsentOrTwiceDoesNothing) {
  LogCapture logs;
  Bus absent;
  absent.Close();
  EXPECT_FALSE(absent.IsConnected());

  auto bus = connectTestBus({.Name = "close-twice"});
  ASSERT_TRUE(bus);
  bus.Close();
  EXPECT_FALSE(bus.IsConnected());
  EXPECT_EQ(bus.Conn(), nullptr);
  ASSERT_TRUE(AwaitClosed(15s));
  auto closedOf = [&] {
    auto all = recordsNamed(logs, "nats connection closed");
    std::erase_if(all, [](auto& r) { return r["name"] != "close-twice"; });
    return all;
  };
  auto closed = closedOf();
  ASSERT_EQ(closed.size(), 1u) << logs.all();
  EXPECT_EQ(closed[0].dump(), nlohmann::ordered_json({{"level", "info"},
                                                      {"name", "close-twice"},
                                                      {"time", closed[0]["time"]},
                                                      {"message", "nats connection closed"}})
                                  .dump());
  bus.Close();
  EXPECT_TRUE(AwaitClosed(1s));
  EXPECT_EQ(closedOf().size(), 1u);
  EXPECT_TRUE(recordsNamed(logs, "nats drain failed; closing hard").empty());
}

TEST(Close, ConnectionClosedByTheClientClosesHardWithWarning) {
  // A server of its own, so that stopping it leaves the other tests alone.
  NatsServer server;
  ASSERT_TRUE(server.Start());
  LogCapture logs;
  auto bus = Connect({.URL = server.url(), .Name = "gives-up", .ReconnectWait = 10ms, .MaxReconnects = 1});
  ASSERT_TRUE(bus) << bus.error().text();
  server.Stop();
  // The client gives up after its one reconnect attempt and closes by itself.
  ASSERT_TRUE(eventually([&] { return !recordsNamed(logs, "nats connection closed").empty(); }, 10s)) << logs.all();
  auto disconnected = recordsNamed(logs, "nats disconnected");
  ASSERT_FALSE(disconnected.empty());
  EXPECT_EQ(disconnected[0]["level"], "warn");
  EXPECT_EQ(disconnected[0]["name"], "gives-up");

  bus->Close();
  auto hard = recordsNamed(logs, "nats drain failed; closing hard");
  ASSERT_EQ(hard.size(), 1u) << logs.all();
  EXPECT_EQ(hard[0]["level"], "warn");
  EXPECT_TRUE(hard[0].contains("error"));
  EXPECT_FALSE(bus->IsConnected());
}

TEST(Reconnect, RecordsNameTheConnectionAndMaskThePassword) {
  struct Case {
    const char* url;
    const char* masked;
  };
  const Case cases[] = {
      {"nats://127.0.0.1:4222", "nats://127.0.0.1:4222"},
      // A user part alone is how a server token is given.
      {"nats://TOKEN@127.0.0.1:4222", "nats://xxxxx@127.0.0.1:4222"},
      {"nats://a:b@h1:1,nats://TOKEN@h2:2,nats://h3:3", "nats://a:xxxxx@h1:1,nats://xxxxx@h2:2,nats://h3:3"},
      {"https://u:p@host?x=@y", "https://u:xxxxx@host?x=@y"},
      {"nats://alice:s3cret@127.0.0.1:4222", "nats://alice:xxxxx@127.0.0.1:4222"},
      {"nats://alice:p@ss@host:1", "nats://alice:xxxxx@host:1"},
      {"tls://bob:pw@host:1/path", "tls://bob:xxxxx@host:1/path"},
  };
  for (const auto& c : cases) EXPECT_EQ(redactURL(c.url), c.masked) << c.url;
}

}  // namespace
}  // namespace velk::natsbus
