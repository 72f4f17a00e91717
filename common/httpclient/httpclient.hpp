#pragma once
// The one HTTP client of the program, under the brain service transport and the
// session's own requests: a cancellable context, a whole-exchange time-out, and
// kept-alive connections reused across requests and threads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace velk::httpclient {

/// Header fields in the order they were added; names compare without regard to case.
class Headers {
 public:
  using Field = std::pair<std::string, std::string>;

  /// The first value of `name`, or "" when there is none.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  std::size_t count(std::string_view name) const;
  /// Replaces every earlier value of `name`.
  void set(std::string name, std::string value);
  void add(std::string name, std::string value);
  void del(std::string_view name);
  const std::vector<Field>& all() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

/// A body read piece by piece while it is sent, for bodies too large to hold in
/// memory. `Read` fills up to `max` bytes and returns how many it wrote (0 only at the
/// end), or an error; `Size` is the exact number of bytes it will give.
struct BodyReader {
  std::uint64_t Size = 0;
  std::function<Result<std::size_t>(char* buf, std::size_t max)> Read;
};

/// How far a transfer has come: bytes sent and received so far, and the totals when
/// known (0 when not).
struct Progress {
  std::uint64_t Sent = 0, SendTotal = 0;
  std::uint64_t Received = 0, ReceiveTotal = 0;
};

/// How often OnProgress is called at most while bytes move.
inline constexpr std::chrono::milliseconds ProgressInterval{250};

/// A prepared request. Body absent: none is sent.
struct Request {
  Context Ctx = Context::Background();
  std::string Method;
  std::string URL;
  Headers Header;
  std::optional<std::string> Body;
  /// Sent instead of Body when set (POST, PUT and PATCH only).
  std::optional<BodyReader> Stream;
  /// Reading of the reply body stops at this many bytes (the rest is dropped without
  /// an error); 0 reads it whole.
  std::size_t MaxBody = 0;
  /// Redirects are followed unless a request would carry a secret to wherever they point.
  bool FollowRedirects = true;
  /// Set for transfers of files, whose length in time has no bound: the client's
  /// whole-exchange time-out does not apply, and the transfer fails only when no byte
  /// moved for this long (connecting included) or the context ends. 0: the time-out
  /// applies.
  std::chrono::milliseconds StallAfter{0};
  /// Called on the sending thread while bytes move, at most once per ProgressInterval.
  std::function<void(const Progress&)> OnProgress;
};

/// A reply of any status, its body read into memory.
struct Response {
  int Status = 0;
  std::string Reason;  // the status line's reason phrase; HTTP/2 carries none
  Headers Header;
  std::string Body;
  /// Set when the status and headers arrived but the body could not be read to its
  /// end (connection lost, time-out or cancellation while reading).
  std::optional<Error> BodyErr;
};

/// Typed payload of a transfer failure, for callers that retry.
struct NetError {
  bool Timeout = false;    // the exchange's time-out passed
  bool Temporary = false;  // the connection broke in a way worth retrying
  bool Unreached = false;  // no reply came: the name did not resolve, the connection was refused or timed out
};

/// Sends requests. Connections are kept alive and reused by later requests, from any
/// thread; each request runs on one pooled connection at a time.
class HTTPClient {
 public:
  /// `timeout` bounds each whole exchange: connecting, sending, redirects and reading
  /// the reply.
  explicit HTTPClient(std::chrono::milliseconds timeout);
  ~HTTPClient();
  HTTPClient(const HTTPClient&) = delete;
  HTTPClient& operator=(const HTTPClient&) = delete;

  std::chrono::milliseconds timeout() const { return timeout_; }

  /// Sends `req` and reads the reply. A failure before the reply's headers arrived is
  /// an error: the context's own error when it ended, else the library's message with
  /// a NetError payload. Cancelling the context aborts the transfer at once.
  Result<Response> Do(const Request& req);
  /// `fn` hears after each exchange whether the server answered (a reply's headers
  /// arrived: true) or could not be reached (NetError::Unreached: false); cancelled
  /// and other failed exchanges say nothing about the server. Called on the sending
  /// thread; must not block. Empty: nobody hears.
  void setReachability(std::function<void(bool answered)> fn);

 private:
  struct Conn;
  Conn* acquire();
  void release(Conn* c);

  static constexpr std::size_t kMaxIdle = 8;  // kept-alive connections beyond this are closed

  const std::chrono::milliseconds timeout_;
  Result<Response> exchange(const Request& req);
  std::mutex mu_;  // guards idle_
  std::vector<Conn*> idle_;
  std::mutex reachMu_;  // guards reach_
  std::function<void(bool)> reach_;
};

}  // namespace velk::httpclient
