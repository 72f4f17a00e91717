#pragma once
// One NATS connection and its JetStream context, shared by every component of the
// platform: how they connect, which streams exist, how conversation subjects are
// named, and how messages are published, requested and consumed.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "natsbus/subjects.hpp"
#include "natsbus/subscription.hpp"

#include <nats/nats.h>

namespace velk::natsbus {

using Duration = std::chrono::milliseconds;

/// What happened to the connection, for whoever shows it.
enum class ConnectionEvent {
  Connected,     // the first connection, made in the background after `Connect` returned
  Disconnected,  // lost; the client is trying again
  Reconnected,
  Closed,        // for good: closed by `Close`, or no more attempts left
};

/// How to reach the server. Zero values take the defaults of `applyDefaults`.
struct Config {
  std::string URL;          // required; may list several servers separated by commas
  std::string Name;         // "velk" when empty
  std::string Credentials;  // path of a credentials file (user JWT and seed); none when empty
  Duration ReconnectWait{0};  // 2 s when zero
  int MaxReconnects = 0;      // -1 (for ever) when zero
  /// When no server answers the first attempt, `Connect` still returns the bus and the
  /// client keeps trying in the background, as it does after losing a connection
  /// (`WaitConnected` tells when it got there). Off: `Connect` fails at once.
  bool RetryOnFailedConnect = false;
  /// Called on the client's threads after each connection event's log record; must not
  /// block. May be empty.
  std::function<void(ConnectionEvent)> OnConnection;
};

/// `cfg` with its zero values replaced by the defaults.
Config applyDefaults(Config cfg);

/// NATS headers: header name to its values, in the order they were added.
using Headers = std::map<std::string, std::vector<std::string>>;

/// What a handler receives.
struct Message {
  std::string Subject;
  std::string Data;
  natsbus::Headers Headers;
};

using Handler = std::function<Status(const Context&, const Message&)>;
using ReplyHandler = std::function<Result<std::string>(const Context&, const Message&)>;

/// Durable JetStream consumption.
struct SubscribeJSOptions {
  std::string Stream;         // required
  std::string Subject;        // filter subject; the whole stream when empty
  std::string Durable;        // durable consumer name, required
  Duration AckWait{0};        // 30 s when zero
  int MaxDeliver = 0;         // 5 when zero
  bool DeliverNew = false;    // only messages stored after the consumer is created
  /// How long the server keeps the consumer once nobody pulls from it; zero keeps
  /// it for ever.
  Duration InactiveThreshold{0};
};

/// The client's status and, for JetStream API failures, its error code; carried as
/// the payload of errors that come from the NATS client.
struct ClientError {
  int status = 0;     // natsStatus
  int jsErrCode = 0;  // jsErrCode, 0 when none
};

/// The payload of a publication whose outcome is unknown: no acknowledgement came back
/// before the caller's context ended (a copy may be stored, or a leader elected later
/// may take the next one).
struct Unconfirmed {};
bool IsUnconfirmed(const Error& err);

/// The header that names a message for the stream's duplicate detection.
inline constexpr std::string_view kMsgIDHeader = "Nats-Msg-Id";

/// The client's own "no responders" error: the cause of a `Request` nobody answers.
extern const Error ErrNoResponders;

class Bus {
 public:
  /// An absent bus: every operation reports "not connected" or does nothing.
  Bus() = default;
  explicit operator bool() const { return s_ != nullptr; }

  /// The configuration after defaults.
  const Config& config() const;

  /// Starts draining the connection and forgets it; does not wait for the drain.
  /// A second call, or a call on an absent bus, does nothing.
  void Close();
  bool IsConnected() const;
  /// Waits until the connection is up (at once when it is), within ctx: ctx's error
  /// when it ends first, "nats: connection closed" when the client gave up or the bus
  /// was closed.
  Status WaitConnected(const Context& ctx) const;
  /// The client objects, for callers that need the client directly; valid while the
  /// bus is open. Null on an absent or closed bus.
  natsConnection* Conn() const;
  jsCtx* JetStream() const;

  /// Publishes through JetStream and waits, within ctx, for the stream's acknowledgement.
  Status PublishJS(const Context& ctx, std::string_view subject, std::string_view payload,
                   const Headers& headers = {}) const;
  /// PublishJS for a message that must be stored once: `msgID` goes in the
  /// `kMsgIDHeader`, so the stream keeps one copy per id within its duplicate window.
  /// While the stream cannot take it (nobody listens, no leader) or does not answer, the
  /// same message goes out again, until ctx ends; then the error carries `Unconfirmed`.
  /// An outright refusal fails at once, without it.
  Status PublishJSOnce(const Context& ctx, std::string_view subject, std::string_view payload, Headers headers,
                       const std::string& msgID) const;
  /// Plain core publish; ctx is not used.
  Status PublishCore(const Context& ctx, std::string_view subject, std::string_view payload,
                     const Headers& headers = {}) const;
  /// One request; the first reply's data.
  Result<std::string> Request(const Context& ctx, std::string_view subject, std::string_view payload,
                              const Headers& headers = {}) const;
  /// Scatter-gather: every reply that arrives within `window` (ctx must carry a deadline).
  Result<std::vector<std::string>> RequestMany(const Context& ctx, std::string_view subject,
                                               std::string_view payload, const Headers& headers,
                                               Duration window) const;
  /// Creates or updates every stream of `Streams()`, in order.
  Status EnsureStreams(const Context& ctx) const;

  Result<Subscription> SubscribeJS(const Context& ctx, const SubscribeJSOptions& opts, Handler handler) const;
  Result<Subscription> SubscribeCore(const Context& ctx, std::string_view subject, Handler handler) const;
  Result<Subscription> SubscribeCoreReply(const Context& ctx, std::string_view subject,
                                          ReplyHandler handler) const;

  struct State;

 private:
  friend Result<Bus> Connect(const Context& ctx, Config cfg);
  explicit Bus(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

/// Connects with the client name, reconnect policy, optional credentials file and
/// connection-event log records of `cfg`, and makes the JetStream context. The wait
/// ends with `ctx` (its error, wrapped as "connect nats %q: %w"); a deadline also
/// shortens the time given to each server.
Result<Bus> Connect(const Context& ctx, Config cfg);
/// Connect with a context that never ends; each server still has the client's 2 s.
Result<Bus> Connect(Config cfg);

/// Waits until every connection closed by `Close` has finished draining and its
/// client objects are released, or until `timeout` passes; true when none is left.
/// For shutdown paths and tests that must not exit while a drain is running.
bool AwaitClosed(Duration timeout);

}  // namespace velk::natsbus
