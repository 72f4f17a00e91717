/*
 * Serves an OpenID Connect discovery document and a refresh-token endpoint on a loopback port from
 * an httplib server thread. The constructor registers both routes, binds, starts the accept loop
 * and waits until it runs. The destructor wakes delayed handlers before it stops the server. Each
 * token request is decoded, held for the configured delay and passed to the hook outside the lock.
 * tokenReply then answers it under mu_. Setters also take mu_, so a test can change behaviour
 * while requests are in flight.
 */
#include "support/fake_issuer.hpp"

#include <httplib.h>

#include <nlohmann/json.hpp>

#include "base/strings.hpp"
#include "oauth2/refresh.hpp"

namespace velk::testing {

namespace {

// Splits a form body on '&' and '='. A pair without '=' maps to "", and a repeated key keeps its
// last value. For example "a=1&b" gives {a:"1", b:""}.
std::map<std::string, std::string> parseForm(std::string_view body) {
  std::map<std::string, std::string> out;
  while (!body.empty()) {
    auto amp = body.find('&');
    auto pair = body.substr(0, amp);
    // With no '&' left, this pair is the last and the loop ends.
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    auto eq = pair.find('=');
    out[formUnescape(pair.substr(0, eq))] = eq == std::string_view::npos ? "" : formUnescape(pair.substr(eq + 1));
  }
  return out;
}

// Decodes standard base64 six bits at a time and emits a byte whenever eight bits are buffered. It
// stops at the first character outside the alphabet, so '=' padding ends decoding. For "YQ==", the
// values 24 and 16 give 12 bits and one byte, 0x61. The leftover 4 bits are dropped.
std::string decodeBase64(std::string_view in) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  unsigned buf = 0;
  int bits = 0;
  for (char c : in) {
    int v = value(c);
    if (v < 0) break;
    // Bits shifted out of the top of buf do no harm, because each byte is read from the lowest
    // bits+8 bits.
    buf = (buf << 6) | static_cast<unsigned>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buf >> bits) & 0xFF);
    }
  }
  return out;
}

// The "error_description" field appears only when a description is given.
FakeIssuer::Reply oauthError(int status, const std::string& code, const std::string& description = "") {
  nlohmann::json j{{"error", code}};
  if (!description.empty()) j["error_description"] = description;
  return {status, "application/json", j.dump()};
}

}  // namespace

FakeIssuer::FakeIssuer() : server_(std::make_unique<httplib::Server>()) {
  server_->Get("/.well-known/openid-configuration", [this](const httplib::Request&, httplib::Response& res) {
    // Counted before the pause, so a request still held back by the delay already shows in the
    // counter.
    ++discovery_;
    pause();
    Reply r = discoveryReply();
    res.status = r.status;
    res.set_content(r.body, r.contentType.c_str());
  });
  server_->Post("/token", [this](const httplib::Request& req, httplib::Response& res) {
    ++token_;
    TokenRequest tr{req.get_header_value("Authorization"), req.get_header_value("Content-Type"), req.body,
                    parseForm(req.body)};
    pause();
    // The hook is copied under mu_ and called without it, so it may call the issuer's setters
    // without deadlocking.
    std::function<void(const TokenRequest&)> hook;
    {
      std::lock_guard lock(mu_);
      hook = hook_;
    }
    if (hook) hook(tr);
    Reply r = tokenReply(tr);
    res.status = r.status;
    res.set_content(r.body, r.contentType.c_str());
  });
  port_ = server_->bind_to_any_port("127.0.0.1");
  // stop() only reaches a running accept loop, so the constructor waits for one.
  thread_ = std::jthread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeIssuer::~FakeIssuer() {
  {
    std::lock_guard lock(mu_);
    // Set under mu_ so the wait predicate in pause sees it and delayed handlers return before the
    // join.
    stopped_ = true;
  }
  stopping_.notify_all();
  server_->stop();
  thread_.join();
}

std::string FakeIssuer::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeIssuer::setDiscoveryReply(std::optional<Reply> r) {
  std::lock_guard lock(mu_);
  discoveryOverride_ = std::move(r);
}

void FakeIssuer::setTokenReply(std::optional<Reply> r) {
  std::lock_guard lock(mu_);
  tokenOverride_ = std::move(r);
}

void FakeIssuer::setTokenReplies(std::function<std::optional<Reply>(const TokenRequest&)> choose) {
  std::lock_guard lock(mu_);
  choose_ = std::move(choose);
}

void FakeIssuer::setDelay(std::chrono::milliseconds d) {
  std::lock_guard lock(mu_);
  delay_ = d;
}

void FakeIssuer::setTokenHook(std::function<void(const TokenRequest&)> hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}

void FakeIssuer::acceptRefreshToken(const std::string& rt) {
  std::lock_guard lock(mu_);
  valid_.insert(rt);
}

void FakeIssuer::revokeAll() {
  std::lock_guard lock(mu_);
  valid_.clear();
}

std::vector<FakeIssuer::TokenRequest> FakeIssuer::tokenLog() const {
  std::lock_guard lock(mu_);
  return log_;
}

void FakeIssuer::pause() {
  std::unique_lock lock(mu_);
  // mu_ is released while waiting, and the wait ends as soon as stopped_ is true.
  if (delay_.count() > 0) stopping_.wait_for(lock, delay_, [this] { return stopped_; });
}

FakeIssuer::Reply FakeIssuer::discoveryReply() const {
  std::lock_guard lock(mu_);
  if (discoveryOverride_) return *discoveryOverride_;
  // url() reads only port_, so calling it here under mu_ does not lock again.
  nlohmann::json doc{{"issuer", url()},
                     {"authorization_endpoint", url() + "/authorize"},
                     {"token_endpoint", tokenURL()},
                     {"jwks_uri", url() + "/keys"}};
  if (!omitDeviceEndpoint) doc["device_authorization_endpoint"] = url() + "/device";
  return {200, "application/json", doc.dump()};
}

FakeIssuer::Reply FakeIssuer::tokenReply(const TokenRequest& req) {
  std::lock_guard lock(mu_);
  log_.push_back(req);
  // The fixed override wins, then the chooser, then the normal grant. Every request is logged,
  // even one answered by an override.
  if (tokenOverride_) return *tokenOverride_;
  if (choose_) {
    if (auto r = choose_(req)) return *r;
  }

  std::string client;
  if (req.authorization.starts_with("Basic ")) {
    if (refuseBasic) return oauthError(401, "invalid_client", "Basic authentication is not accepted");
    // The client id is the form-unescaped text before the first ':' of the decoded credentials, or
    // all of it when there is no ':'.
    std::string userPass = decodeBase64(std::string_view(req.authorization).substr(6));
    client = formUnescape(userPass.substr(0, userPass.find(':')));
  } else if (auto it = req.form.find("client_id"); it != req.form.end()) {
    client = it->second;
  }
  // A request with no credentials has an empty client, which is refused unless clientID is empty.
  if (client != clientID) return oauthError(401, "invalid_client", "unknown client");
  if (req.form.count("grant_type") == 0 || req.form.at("grant_type") != "refresh_token") {
    return oauthError(400, "unsupported_grant_type");
  }
  // A missing refresh_token is looked up as "".
  auto rt = req.form.count("refresh_token") ? req.form.at("refresh_token") : std::string();
  if (valid_.count(rt) == 0) {
    // Only tokens that this issuer rotated away count as stale; revoked tokens that were never
    // rotated do not.
    if (rotated_.count(rt) != 0) ++stale_;
    return oauthError(400, "invalid_grant", "refresh token is not active");
  }

  // n numbers both tokens: the first success issues "at-1" and, when rotating, "rt-1".
  int n = next_++;
  nlohmann::json reply{{"access_token", "at-" + std::to_string(n)}, {"token_type", "Bearer"}};
  if (expiresIn != 0) reply["expires_in"] = expiresIn.load();
  std::string next = rt;
  // The presented token moves to rotated_, so presenting it again fails and counts as stale.
  // Without rotation it stays valid and is returned again.
  if (rotate) {
    valid_.erase(rt);
    rotated_.insert(rt);
    next = "rt-" + std::to_string(n);
    valid_.insert(next);
  }
  // The token still rotates when it is omitted, so the client is left without a usable refresh
  // token.
  if (!omitRefreshToken) reply["refresh_token"] = next;
  ++refreshes_;
  return {200, "application/json", reply.dump()};
}

}  // namespace velk::testing
