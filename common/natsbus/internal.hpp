#pragma once
// Pieces shared by the module's source files; not part of its interface.

#include <nats/nats.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.hpp"
#include "base/error.hpp"
#include "natsbus/natsbus.hpp"

namespace velk::natsbus::detail {

/// What the connection callbacks need; lives as long as the client connection.
struct Events {
  std::string name;
  std::mutex mu;  // guards closed
  std::condition_variable cv;
  bool closed = false;
  /// Bumped by every reconnection, so pull loops know their pending requests died
  /// with the old server connection.
  std::atomic<std::uint64_t> reconnects{0};

  void markClosed();
  /// True when the connection reached the closed state within `timeout`.
  bool waitClosed(std::chrono::milliseconds timeout);
};

/// Owns the client connection and its JetStream context. The last owner releases
/// them; releasing an open connection closes it first.
struct Conn {
  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
  std::unique_ptr<Events> events;
  ~Conn();
};

struct BusStateAccess;

/// An error from the client: the library's description of `s` (its detailed last
/// error when it has one), carrying a ClientError payload. NATS_NO_RESPONDERS gives
/// ErrNoResponders itself.
Error clientError(natsStatus s, int jsCode = 0);

/// Time left before ctx's deadline in whole milliseconds (at least 1), or nothing
/// when ctx has no deadline.
std::optional<std::int64_t> remainingMs(const Context& ctx);

/// False for a subject the server would refuse or misread: empty, an empty token,
/// or white space.
bool validSubject(std::string_view subject);

/// A message with `subject`, optional reply, data and headers.
Result<natsMsg*> buildMsg(std::string_view subject, const char* reply, std::string_view payload,
                          const Headers& headers);

/// The message's subject, data and headers.
Message toMessage(natsMsg* m);

/// A copy of the connection held by `bus`, or null when absent or closed.
std::shared_ptr<Conn> connOf(const Bus::State* s);

}  // namespace velk::natsbus::detail
