#pragma once
// A bus on the test binary's nats-server, with the platform's streams in place.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "natsbus/natsbus.hpp"
#include "natsbus/streams.hpp"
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
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::seconds(10));
    auto st = bus->EnsureStreams(ctx);
    EXPECT_TRUE(st.has_value()) << (st ? "" : st.error().text());
    streamsReady = st.has_value();
  }
  return *bus;
}

/// A context that ends after `d`.
inline Context testCtx(std::chrono::milliseconds d = std::chrono::seconds(5)) {
  return Context::WithTimeout(Context::Background(), d).first;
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
};

/// The structured records captured so far whose message is `message`.
inline std::vector<nlohmann::ordered_json> recordsNamed(const LogCapture& logs, std::string_view message) {
  std::vector<nlohmann::ordered_json> out;
  for (auto& l : logs.lines()) {
    auto j = nlohmann::ordered_json::parse(l, nullptr, false);
    if (j.is_object() && j.value("message", "") == message) out.push_back(j);
  }
  return out;
}

/// A name no other test of this run uses.
inline std::string uniqueName(std::string_view prefix) {
  static std::atomic<int> n{0};
  return std::string(prefix) + std::to_string(::getpid()) + "x" + std::to_string(n.fetch_add(1));
}

}  // namespace velk::testing
