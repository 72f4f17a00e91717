#pragma once
// What the window knows of its links to the bus, the sign-in service and the brain
// service: each is up or down, and every change reaches the page. While the brain
// service is down, a probe asks it every few seconds whether it is back, so the mark
// clears without waiting for the user's next call.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app/records.hpp"
#include "base/context.hpp"

namespace velk::httpclient {
class HTTPClient;
}

namespace velk::app {

class Connection {
 public:
  /// Hears every change; called on the thread that saw it, outside the lock.
  using Emit = std::function<void(const ConnectionStatus&)>;

  /// How long the probe waits between two questions, and for an answer.
  static constexpr std::chrono::seconds kProbeEvery{5};

  explicit Connection(Emit emit);
  /// Ends and joins the probe, and stops listening to the brain service's client.
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  ConnectionStatus status() const;
  void setBusDown(bool down);
  void setSignInDown(bool down);
  /// setBusDown for callers that may report after this Connection is gone (the bus
  /// client tells of its close later, on its own thread): does nothing by then.
  std::function<void(bool down)> busListener();

  /// Follows what `http` hears from the brain service, and while it is down asks
  /// `probeURL` (any answer will do) until it is back or `ctx` ends. At each sign-in,
  /// from one thread at a time (the start-up's, then the keeper's); a second call
  /// leaves the first session's service.
  void watchBrain(const Context& ctx, std::shared_ptr<httpclient::HTTPClient> http, std::string probeURL);

 private:
  /// Sets one flag; a change takes the next sequence number and goes to the page.
  void change(bool ConnectionStatus::*field, bool down);
  void probe(const Context& ctx, const std::string& url);

  /// Lets callbacks outlive the Connection: they reach it through the gate, which the
  /// destructor closes, waiting for one running.
  struct Gate {
    std::mutex mu;  // guards target
    Connection* target = nullptr;
  };
  const std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();

  const Emit emit_;
  mutable std::mutex mu_;  // guards status_
  std::condition_variable brainDown_;  // the probe waits on it for status_.brain_down
  ConnectionStatus status_;
  // Set by watchBrain while no probe runs; read-only while one does.
  std::shared_ptr<httpclient::HTTPClient> http_;
  CancelFunc stopProbe_;
  std::jthread probe_;  // started by watchBrain; ends with its context or stopProbe_
};

}  // namespace velk::app
