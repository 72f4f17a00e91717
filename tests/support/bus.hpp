#pragma once
// A bus on the test binary's nats-server, with the platform's streams in place, and
// a recorder of what a handler saw. Shared by the bus, relay and app suites.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "natsbus/natsbus.hpp"
#include "natsbus/streams.hpp"
#include "support/context.hpp"
#include "support/logcapture.hpp"
#include "support/nats_server.hpp"
#include "support/scratch.hpp"

namespace velk::testing {

/// Lets every closed connection finish draining before the test binary exits.
class DrainAtExit : public ::testing::Environment {
 public:
  void TearDown() override { natsbus::AwaitClosed(std::chrono::seconds(20)); }
};
inline ::testing::Environment* const drainAtExit = ::testing::AddGlobalTestEnvironment(new DrainAtExit);

inline natsbus::Bus connectTestBus(natsbus::Config cfg = {}) {
  if (cfg.URL.empty()) cfg.URL = NatsServer::Shared().url();
  auto bus = natsbus::Connect(cfg);
  EXPECT_TRUE(bus.has_value()) << (bus ? "" : bus.error().text());
  if (!bus) return {};
  static bool streamsReady = false;
  if (!streamsReady) {
    auto st = bus->EnsureStreams(testContext(std::chrono::seconds(10)));
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().text());
    streamsReady = st.has_value();
  }
  return *bus;
}

/// Collects what a handler saw, in order.
struct Seen {
  std::mutex mu;  // guards msgs
  std::vector<natsbus::Message> msgs;
  natsbus::Handler handler(Status result = {}) {
    return [this, result](const Context&, const natsbus::Message& m) -> Status {
      std::lock_guard lock(mu);
      msgs.push_back(m);
      return result;
    };
  }
  std::vector<std::string> data() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (auto& m : msgs) out.push_back(m.Data);
    return out;
  }
  std::size_t size() {
    std::lock_guard lock(mu);
    return msgs.size();
  }
  /// Waits until a message carrying `d` has arrived. With `d` a sentinel published
  /// last on the path under test, whatever came before it on that path has arrived
  /// too, so what is missing then stays missing.
  bool arrived(std::string_view d) {
    return eventually([&] {
      std::lock_guard lock(mu);
      return std::any_of(msgs.begin(), msgs.end(), [&](const natsbus::Message& m) { return m.Data == d; });
    });
  }
};

}  // namespace velk::testing
