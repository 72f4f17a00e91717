#pragma once
// The few requests the session layer makes on its own (OpenID Connect discovery, the
// token endpoint): one exchange on the program's HTTP client, its whole reply read,
// and failures named after the method and URL.

#include <chrono>
#include <cstddef>
#include <string>

#include "base/error.hpp"
#include "httpclient/httpclient.hpp"

namespace velk::oauth2 {

struct HTTPReply {
  long Status = 0;
  std::string StatusText;  // code and reason, as in "404 Not Found"
  std::string ContentType;
  std::string Body;
};

/// Replies larger than this are refused rather than held in memory.
inline constexpr std::size_t kMaxReplyBytes = 1 << 20;

/// Sends `req` (its context cancels it at once; `timeout` bounds the whole exchange,
/// zero: nothing beyond the context's deadline) and reads the whole reply, whatever
/// its status. A transport failure reads `Get "URL": reason`; when the context ended,
/// its error is the cause.
Result<HTTPReply> Exchange(const httpclient::Request& req, std::chrono::milliseconds timeout);

/// The reason phrase of a status code ("Not Found"), empty when unknown.
std::string statusReason(long code);

}  // namespace velk::oauth2
