#pragma once
// An in-process stand-in for the brain service on loopback: it records every request
// (method, path with query as sent, headers, body, time, client port) and answers as
// the test scripts it.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velk::testing {

/// One part of a multipart/form-data request.
struct FormPart {
  std::string Name;
  std::string Filename;
  std::string ContentType;
  std::string Content;
};

struct RecordedRequest {
  std::string Method;
  std::string Target;  // path and query exactly as sent
  std::string Path;    // Target without the query
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;             // empty for a multipart body: see Parts
  std::vector<FormPart> Parts;  // the parts of a multipart/form-data body
  std::chrono::steady_clock::time_point At;
  int RemotePort = 0;  // tells connections apart

  /// Values of `name` (case-insensitive), in order.
  std::vector<std::string> header(const std::string& name) const;
  /// The first value of `name`, or "" when absent.
  std::string header1(const std::string& name) const;
  bool hasHeader(const std::string& name) const { return !header(name).empty(); }
};

struct Reply {
  int Status = 200;
  std::string Body;
  /// The "Content-Type" value. Empty: a body goes out with an empty Content-Type (the
  /// server library labels a body without one text/plain); no body, no header.
  std::string ContentType = "application/json";
  std::vector<std::pair<std::string, std::string>> Headers;
  /// Held back this long before answering (ends early when the fake stops).
  std::chrono::milliseconds Delay{0};
  /// Sends the headers and this many body bytes, then drops the connection.
  std::optional<std::size_t> DropAfter;

  static Reply JSON(std::string body, int status = 200) { return Reply{.Status = status, .Body = std::move(body)}; }
};

class FakeBrain {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  /// Starts listening on 127.0.0.1 at a free port.
  FakeBrain();
  /// Starts listening on 127.0.0.1 at `port` (0: a free one): a service that comes back
  /// where it was.
  explicit FakeBrain(int port);
  ~FakeBrain();
  FakeBrain(const FakeBrain&) = delete;
  FakeBrain& operator=(const FakeBrain&) = delete;

  /// "http://127.0.0.1:PORT", no trailing "/".
  std::string url() const;

  /// Answers `method` on `path` (without query) with `h`. Unscripted requests get 404.
  void on(const std::string& method, const std::string& path, Handler h);
  /// Answers with `r` every time.
  void reply(const std::string& method, const std::string& path, Reply r);
  /// Answers with the replies in order; the last one repeats.
  void replies(const std::string& method, const std::string& path, std::vector<Reply> seq);

  std::vector<RecordedRequest> requests() const;
  /// The latest request; fails the test when there is none.
  RecordedRequest last() const;
  std::size_t count() const;
  void clear();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velk::testing
