#pragma once
// One HTTP exchange over libcurl, for the few requests the session layer makes on its
// own (OpenID Connect discovery, the token endpoint). Cancellation of the context
// aborts the transfer at once; a time-out bounds the whole exchange.

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"

namespace velk::oauth2 {

struct HTTPRequest {
  std::string Method;  // "GET" or "POST"
  std::string URL;
  std::vector<std::pair<std::string, std::string>> Headers;
  std::string Body;  // sent for POST
  bool FollowRedirects = false;
  /// Limit for the whole exchange (connecting, sending, reading); zero: none beyond
  /// the context's deadline.
  std::chrono::milliseconds Timeout{0};
};

struct HTTPReply {
  long Status = 0;
  std::string StatusText;  // code and reason, as in "404 Not Found"
  std::string ContentType;
  std::string Body;
};

/// Replies larger than this are refused rather than held in memory.
inline constexpr std::size_t kMaxReplyBytes = 1 << 20;

/// Sends the request and reads the whole reply, whatever its status. A transport
/// failure reads `Get "URL": reason`; when the context ended, its error is the cause.
Result<HTTPReply> Exchange(const Context& ctx, const HTTPRequest& req);

/// The reason phrase of a status code ("Not Found"), empty when unknown.
std::string statusReason(long code);

}  // namespace velk::oauth2
