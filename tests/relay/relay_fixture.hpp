#pragma once
// A relay on the test binary's nats-server, recording what it emits.

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "relay/relay.hpp"
#include "support/bus.hpp"

namespace velk::testing {

/// Events whose id begins with this are a test's barriers, not its subject matter.
inline constexpr std::string_view kSentinel = "sentinel-";

/// Collects page events; safe from the bus's delivery threads. Sentinel events are
/// kept apart: `arrived` waits for them, and the other views leave them out.
struct EmitRecorder {
  struct Event {
    std::string name;
    nlohmann::ordered_json payload;
    std::string text;  // the envelope as received, when it was passed on that way
  };
  std::mutex mu;  // guards events
  std::vector<Event> events;

  relay::EmitFunc func() {
    return [this](std::string_view name, const relay::Payload& p) {
      Event e{std::string(name), p.value ? *p.value : nlohmann::ordered_json::parse(p.text), std::string(p.text)};
      std::lock_guard lock(mu);
      events.push_back(std::move(e));
    };
  }
  std::vector<Event> snapshot() {
    std::lock_guard lock(mu);
    std::vector<Event> out;
    std::copy_if(events.begin(), events.end(), std::back_inserter(out), [](const Event& e) { return !isSentinel(e); });
    return out;
  }
  std::size_t size() { return snapshot().size(); }
  /// Waits until the event `id` has been emitted.
  bool arrived(const std::string& id) {
    return eventually([&] {
      std::lock_guard lock(mu);
      return std::any_of(events.begin(), events.end(), [&](const Event& e) { return idOf(e) == id; });
    });
  }

 private:
  static std::string idOf(const Event& e) {
    auto it = e.payload.find("event_id");
    return it != e.payload.end() && it->is_string() ? it->get<std::string>() : std::string();
  }
  static bool isSentinel(const Event& e) { return idOf(e).starts_with(kSentinel); }
};

}  // namespace velk::testing
