/*
 * Performs one HTTP exchange with a cap on the reply size and turns the response into an
 * `HTTPReply` with a readable status text. Failures are prefixed with the method in title case and
 * the quoted URL. `statusReason` supplies reason phrases for common codes when the server sent
 * none.
 */
#include "oauth2/exchange.hpp"

#include <cctype>

#include "base/format.hpp"

namespace velk::oauth2 {

namespace {

// Keeps the first character and lowercases the rest: "GET" becomes "Get", "POST" becomes "Post".
std::string methodTitle(const std::string& method) {
  std::string t = method;
  for (std::size_t i = 1; i < t.size(); ++i) t[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(t[i])));
  return t;
}

}  // namespace

std::string statusReason(long code) {
  switch (code) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // An empty reason makes `Exchange` fall back to the bare code.
    default: return "";
  }
}

Result<HTTPReply> Exchange(const httpclient::Request& req, std::chrono::milliseconds timeout) {
  const std::string what = strfmt("%s %q", methodTitle(req.Method), req.URL);
  httpclient::Request capped = req;
  capped.MaxBody = kMaxReplyBytes + 1;  // one byte more tells an over-long reply from one that fits
  httpclient::HTTPClient client(timeout);
  auto resp = client.Do(capped);
  if (!resp) return fail(wrap(what, resp.error()));
  // An error while reading the body fails the exchange even though a status arrived.
  if (resp->BodyErr) return fail(wrap(what, *resp->BodyErr));
  // With `MaxBody` one byte over the cap, a body of exactly 1,048,576 bytes passes, and a body of
  // 1,048,577 bytes shows the reply was cut off, so it is refused.
  if (resp->Body.size() > kMaxReplyBytes) return fail(strfmt("%s: reply larger than %d bytes", what, kMaxReplyBytes));

  HTTPReply reply;
  reply.Status = resp->Status;
  // A reason sent by the server wins over the built-in table.
  std::string reason = resp->Reason.empty() ? statusReason(resp->Status) : resp->Reason;
  // Status 404 with no reason gives "404 Not Found"; an unknown code such as 418 gives just "418".
  reply.StatusText = reason.empty() ? std::to_string(resp->Status) : std::to_string(resp->Status) + " " + reason;
  reply.ContentType = resp->Header.get("Content-Type");
  reply.Body = std::move(resp->Body);
  return reply;
}

}  // namespace velk::oauth2
