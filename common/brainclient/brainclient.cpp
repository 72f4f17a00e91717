#include "brainclient/brainclient.hpp"

namespace velk::brainclient {

const velk::Error ErrUnauthorized = velk::Error::Sentinel("velk-brain: unauthorized");

std::string HTTPError::Error() const { return strfmt("velk-brain returned HTTP %d: %s", Status, Body); }

velk::Error MakeHTTPError(int status, std::string body) {
  HTTPError he{.Status = status, .Body = std::move(body)};
  auto text = he.Error();
  return velk::Error::WithPayload(std::move(text), std::move(he));
}

namespace {

class BearerAuth final : public Authorizer {
 public:
  explicit BearerAuth(std::shared_ptr<oauth2::TokenSource> ts) : ts_(std::move(ts)) {}

  Status Authorize(httpclient::Request& req) override {
    // The request's context bounds the token too: a refresh never outlasts the call.
    auto tok = ts_->Token(req.Ctx);
    if (!tok) return fail(wrap("acquire bearer token", tok.error()));
    req.Header.set("Authorization", "Bearer " + tok->AccessToken);
    return {};
  }

  Result<bool> Renew(const httpclient::Request& req) override {
    std::string sent = req.Header.get("Authorization");
    if (!sent.starts_with("Bearer ")) return false;
    auto renewed = ts_->Renew(req.Ctx, std::string_view(sent).substr(7));
    if (renewed) return true;
    if (is(renewed.error(), oauth2::ErrCannotRenew)) return false;
    return fail(wrap("acquire bearer token", renewed.error()));
  }

 private:
  const std::shared_ptr<oauth2::TokenSource> ts_;
};

}  // namespace

std::shared_ptr<Authorizer> BearerAuthorizer(std::shared_ptr<oauth2::TokenSource> ts) {
  return std::make_shared<BearerAuth>(std::move(ts));
}

Result<httpclient::Request> Transport::newRequest(const Context& ctx, std::string_view method, std::string_view path,
                                      const std::optional<json::Ordered>& body) const {
  httpclient::Request req;
  req.Ctx = ctx;
  req.Method = std::string(method);
  req.URL = BaseURL + std::string(path);
  if (body) {
    try {
      // Invalid UTF-8 in a text becomes U+FFFD rather than failing the request.
      req.Body = body->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const nlohmann::json::exception& e) {
      auto cause = velk::Error(json::stripPrefix(e.what()));
      return fail(wrap("marshal body", cause));
    }
  }
  req.Header.set("Accept", "application/json");
  if (body) req.Header.set("Content-Type", "application/json");
  return req;
}

std::shared_ptr<httpclient::HTTPClient> Transport::httpClient() const {
  if (HTTP) return HTTP;
  return std::make_shared<httpclient::HTTPClient>(DefaultTimeout);
}

namespace {

// A path segment "." or ".." (an id of that name, escaped as it stands) would be
// resolved away by any proxy that normalises paths, so the request would reach
// another resource than the one named.
std::optional<std::string_view> dotSegment(std::string_view url) {
  auto scheme = url.find("://");
  auto start = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  if (start == std::string_view::npos) return std::nullopt;
  auto path = url.substr(start, url.find_first_of("?#", start) - start);
  while (!path.empty()) {
    path.remove_prefix(1);  // the "/"
    auto seg = path.substr(0, path.find('/'));
    if (seg == "." || seg == "..") return seg;
    path.remove_prefix(seg.size());
  }
  return std::nullopt;
}

}  // namespace

Result<httpclient::Response> Transport::Send(httpclient::Request req) const {
  if (auto seg = dotSegment(req.URL)) return fail(strfmt("invalid id %q", *seg));
  if (Auth) {
    if (auto st = Auth->Authorize(req); !st) return fail(st.error());
  }
  auto resp = httpClient()->Do(req);
  if (!resp) return fail(wrap("http", resp.error()));
  // A token refused before its time (revoked, or the clocks disagree) would fail every
  // call until it expires: one fresh token, one more try.
  if (resp->Status == 401 && Auth && !req.Stream) {
    auto renewed = Auth->Renew(req);
    if (!renewed) return fail(renewed.error());
    if (*renewed) {
      if (auto st = Auth->Authorize(req); !st) return fail(st.error());
      resp = httpClient()->Do(req);
      if (!resp) return fail(wrap("http", resp.error()));
    }
  }
  return resp;
}

Result<std::string> Transport::readBody(httpclient::Response&& resp) {
  if (resp.BodyErr) return fail(wrap("read response", *resp.BodyErr));
  if (resp.Status >= 200 && resp.Status <= 299) return std::move(resp.Body);
  if (resp.Status == 401) return fail(wrapf(ErrUnauthorized, "%w: %s", ErrUnauthorized, resp.Body));
  return fail(MakeHTTPError(resp.Status, std::move(resp.Body)));
}

Status Transport::DoRequest(httpclient::Request req, const Decoder& out) const {
  auto resp = Send(std::move(req));
  if (!resp) return fail(resp.error());
  auto body = readBody(std::move(*resp));
  if (!body) return fail(body.error());
  if (out) {
    if (auto st = out(*body); !st) return fail(wrap("decode", st.error()));
  }
  return {};
}

Status Transport::Do(const Context& ctx, std::string_view method, std::string_view path,
                     const std::optional<json::Ordered>& body, const Decoder& out) const {
  auto req = newRequest(ctx, method, path, body);
  if (!req) return fail(req.error());
  return DoRequest(std::move(*req), out);
}

}  // namespace velk::brainclient
