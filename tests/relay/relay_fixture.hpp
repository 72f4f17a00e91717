#pragma once
// A relay on the test binary's nats-server, recording what it emits.

#include <mutex>
#include <string>
#include <vector>

#include "natsbus/bus_fixture.hpp"
#include "relay/relay.hpp"

namespace velk::testing {

/// Collects page events; safe from the bus's delivery threads.
struct EmitRecorder {
  struct Event {
    std::string name;
    nlohmann::ordered_json payload;
  };
  std::mutex mu;  // guards events
  std::vector<Event> events;

  relay::EmitFunc func() {
    return [this](std::string_view name, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mu);
      events.push_back({std::string(name), payload});
    };
  }
  std::vector<Event> snapshot() {
    std::lock_guard lock(mu);
    return events;
  }
  std::size_t size() {
    std::lock_guard lock(mu);
    return events.size();
  }
};

}  // namespace velk::testing
