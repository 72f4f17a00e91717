#pragma once
// The brain service transport: one call becomes one authorised JSON request, and its
// reply a decoded record or an error of a fixed form. The REST client, uploads,
// downloads and the speech client all go through it.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "base/format.hpp"
#include "base/json.hpp"
#include "httpclient/httpclient.hpp"
#include "oauth2/token.hpp"
#include "types/codec.hpp"

namespace velk::brainclient {

/// "velk-brain: unauthorized": the service refused the bearer token (status 401).
extern const velk::Error ErrUnauthorized;

/// Payload of the error for a reply outside 200 to 299 (401 aside): the status and
/// the whole body as received. Reach it with `as<HTTPError>(err)`.
struct HTTPError {
  int Status = 0;
  std::string Body;
  /// "velk-brain returned HTTP %d: %s", the body not shortened.
  std::string Error() const;
};

/// The error value for a failed status: HTTPError's text, carrying the HTTPError.
velk::Error MakeHTTPError(int status, std::string body);

/// Adds credentials to each request before it is sent.
class Authorizer {
 public:
  virtual ~Authorizer() = default;
  virtual Status Authorize(httpclient::Request& req) = 0;
  /// The service refused the credentials `req` carried: get ones it may accept. True
  /// when it is worth sending the request again, false when there is nothing to renew
  /// (the refusal stands), an error when the renewal failed (its reason is the call's).
  virtual Result<bool> Renew(const httpclient::Request& req) {
    (void)req;
    return false;
  }
};

/// A plain function used as an Authorizer.
class AuthorizerFunc final : public Authorizer {
 public:
  using Fn = std::function<Status(httpclient::Request&)>;
  explicit AuthorizerFunc(Fn fn) : fn_(std::move(fn)) {}
  Status Authorize(httpclient::Request& req) override { return fn_(req); }

 private:
  Fn fn_;
};

/// The bearer authorizer: every request gets "Authorization: Bearer <access token>"
/// from `ts`, asked within the request's context, replacing any earlier value; a token
/// failure is "acquire bearer token: %w". A refused token is renewed through `ts`.
std::shared_ptr<Authorizer> BearerAuthorizer(std::shared_ptr<oauth2::TokenSource> ts);

/// Decodes a reply body into a record; see Into.
using Decoder = std::function<Status(std::string_view body)>;

/// A Decoder that fills `out` from the JSON body (untrusted input: depth-checked,
/// wrong types reported as errors).
template <class T>
Decoder Into(T& out) {
  return [&out](std::string_view body) -> Status {
    auto r = types::Decode<T>(body);
    if (!r) return fail(r.error());
    out = std::move(*r);
    return {};
  };
}

/// Default whole-exchange limit of a Transport built without an HTTP client.
inline constexpr std::chrono::seconds DefaultTimeout{30};

/// One authorised JSON client of the brain service. Not changed after construction;
/// safe to use from several threads at once.
struct Transport {
  std::string BaseURL;                  // without a trailing "/"; paths are appended unchanged
  std::shared_ptr<Authorizer> Auth;     // absent: no credentials
  std::shared_ptr<httpclient::HTTPClient> HTTP;     // absent: a fresh client with DefaultTimeout per request

  /// newRequest, then DoRequest. `body` absent: no body; a JSON null is sent as "null".
  /// `out` absent: the reply body is read and discarded.
  Status Do(const Context& ctx, std::string_view method, std::string_view path,
            const std::optional<json::Ordered>& body = std::nullopt, const Decoder& out = nullptr) const;
  /// Sends a prepared request (its context is the request's own) and decodes the
  /// reply into `out` ("decode: %w" when it does not fit).
  Status DoRequest(httpclient::Request req, const Decoder& out = nullptr) const;
  /// Authorizes and sends; returns the reply whatever its status. "http: %w" for a
  /// transfer failure; an authorizer's error unchanged, nothing sent. A 401 to a request
  /// that can be sent twice (no streamed body) renews the credentials once and sends
  /// it again; the second reply stands. A renewal that fails is the call's error, as
  /// "acquire bearer token: %w" (an expired session says so, not the 401).
  Result<httpclient::Response> Send(httpclient::Request req) const;

  /// The request for BaseURL + path with "Accept: application/json", and the JSON
  /// body with "Content-Type: application/json" when one is given.
  Result<httpclient::Request> newRequest(const Context& ctx, std::string_view method, std::string_view path,
                             const std::optional<json::Ordered>& body = std::nullopt) const;
  std::shared_ptr<httpclient::HTTPClient> httpClient() const;
  /// The body of a 2xx reply; the unauthorized error for 401, an HTTPError otherwise,
  /// "read response: %w" when the body could not be read.
  static Result<std::string> readBody(httpclient::Response&& resp);
};

}  // namespace velk::brainclient
