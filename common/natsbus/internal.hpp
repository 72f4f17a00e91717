#pragma once
// Pieces shared by the module's source files; not part of its interface.

#include <nats/nats.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <stop_token>
#include <thread>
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
  std::function<void(ConnectionEvent)> onEvent;  // set before the client starts, then read-only
  std::mutex mu;  // guards closed and connected
  std::condition_variable_any cv;
  std::condition_variable connectedCv;  // WaitConnected's, which waits within a Context
  bool closed = false;
  bool connected = false;
  /// Bumped by every reconnection, so pull loops know their pending requests died
  /// with the old server connection.
  std::atomic<std::uint64_t> reconnects{0};
  std::mutex inboxesMu;  // guards inboxes
  /// The inboxes of the running pull loops: a reconnection sends each an empty message,
  /// so a loop waiting for its next message learns of it at once instead of polling.
  std::list<std::string> inboxes;

  /// Registers a pull loop's inbox; the returned position unregisters it.
  std::list<std::string>::iterator addInbox(std::string inbox);
  void removeInbox(std::list<std::string>::iterator at);
  /// Wakes every registered pull loop (after a reconnection).
  void wakeInboxes(natsConnection* nc);
  void markClosed();
  void markConnected(bool up);
  /// Hands `ev` to onEvent, when there is one.
  void tell(ConnectionEvent ev) const;
  /// True when the connection reached the closed state within `timeout`; a stop
  /// request ends the wait early.
  bool waitClosed(std::chrono::milliseconds timeout, std::stop_token stop = {});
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

/// Owns the threads that finish work after whoever started it has gone on: the drain
/// of each closed connection, and a consumer loop closed from its own handler. Each is
/// joined once it has finished (when the next is handed over, and by AwaitClosed), and
/// the rest are stopped and joined when the process exits.
class Reaper {
 public:
  static Reaper& get();

  /// Runs `fn` on a thread owned here; `fn` should end soon after a stop request.
  void start(std::function<void(std::stop_token)> fn);
  /// Takes over `t`, which sets `done` as its last act.
  void adopt(std::jthread t, std::shared_ptr<std::atomic<bool>> done);

  /// Counts connections still draining, for AwaitClosed.
  void beginDrain();
  void endDrain();
  /// Waits until no drain is left or `timeout` passes (true: none left), then joins
  /// the threads that have finished.
  bool awaitDrains(std::chrono::milliseconds timeout);

 private:
  struct Owned {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  Reaper() = default;
  void sweep();
  void stopAll();

  std::mutex mu_;  // guards threads_, pending_, stopped_
  std::condition_variable changed_;
  std::list<Owned> threads_;
  int pending_ = 0;
  bool stopped_ = false;
};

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
/// The same into `out`, whose strings keep their capacity: a loop that reads message
/// after message into one Message allocates only when a message outgrows the last.
void readMessage(natsMsg* m, Message& out);

/// A copy of the connection held by `bus`, or null when absent or closed.
std::shared_ptr<Conn> connOf(const Bus::State* s);

}  // namespace velk::natsbus::detail
