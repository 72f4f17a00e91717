#pragma once
// An OpenID Connect issuer on a loopback port, in process: the discovery document and
// a token endpoint for the refresh-token grant that rotates refresh tokens, remembers
// the ones it rotated away, and can be told to misbehave (error replies, refused
// Basic authentication, slow or forced replies). It counts what it sees.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace velk::testing {

class FakeIssuer {
 public:
  /// A reply sent as is.
  struct Reply {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
  };

  /// One request to the token endpoint, as received.
  struct TokenRequest {
    std::string authorization;                 // the Authorization header, may be empty
    std::string contentType;
    std::string body;                          // as sent
    std::map<std::string, std::string> form;  // the decoded form body
  };

  FakeIssuer();
  ~FakeIssuer();
  FakeIssuer(const FakeIssuer&) = delete;
  FakeIssuer& operator=(const FakeIssuer&) = delete;

  /// "http://127.0.0.1:PORT", the issuer URL.
  std::string url() const;
  std::string tokenURL() const { return url() + "/token"; }

  // Behaviour; any of these may change while requests run.
  std::string clientID = "velk-zuzo";
  std::atomic<bool> rotate{true};            // a fresh refresh token with every refresh
  std::atomic<bool> omitRefreshToken{false}; // replies carry no refresh_token
  std::atomic<int> expiresIn{3600};          // 0: no expires_in in replies
  std::atomic<bool> refuseBasic{false};      // Basic authentication gets 401 invalid_client
  std::atomic<bool> omitDeviceEndpoint{false};

  /// Replaces the discovery document's reply.
  void setDiscoveryReply(std::optional<Reply> r);
  /// Replaces every token endpoint reply.
  void setTokenReply(std::optional<Reply> r);
  /// Chooses the reply to each token request; a request it gives nothing for is answered
  /// as usual (for example a different refusal for each authentication style).
  void setTokenReplies(std::function<std::optional<Reply>(const TokenRequest&)> choose);
  /// Delays every reply by `d` (cut short when the issuer stops).
  void setDelay(std::chrono::milliseconds d);

  /// Runs in the token endpoint's handler before it answers (for example to change the
  /// session file while a refresh is in flight).
  void setTokenHook(std::function<void(const TokenRequest&)> hook);

  /// Makes `rt` a refresh token the issuer accepts.
  void acceptRefreshToken(const std::string& rt);
  /// Makes the issuer forget every refresh token, as after a revocation.
  void revokeAll();

  int discoveryRequests() const { return discovery_; }
  int tokenRequests() const { return token_; }
  /// Token requests that presented a refresh token the issuer had rotated away.
  int staleRefreshTokens() const { return stale_; }
  /// Refreshes that succeeded.
  int refreshes() const { return refreshes_; }
  std::vector<TokenRequest> tokenLog() const;

 private:
  Reply discoveryReply() const;
  Reply tokenReply(const TokenRequest& req);
  void pause();

  std::unique_ptr<httplib::Server> server_;
  std::jthread thread_;
  int port_ = 0;

  mutable std::mutex mu_;  // guards everything below, and the counters' consistency with it
  std::condition_variable stopping_;
  bool stopped_ = false;
  std::optional<Reply> discoveryOverride_;
  std::optional<Reply> tokenOverride_;
  std::chrono::milliseconds delay_{0};
  std::function<void(const TokenRequest&)> hook_;
  std::function<std::optional<Reply>(const TokenRequest&)> choose_;
  std::set<std::string> valid_;    // refresh tokens accepted now
  std::set<std::string> rotated_;  // refresh tokens rotated away
  std::vector<TokenRequest> log_;
  int next_ = 1;

  std::atomic<int> discovery_{0};
  std::atomic<int> token_{0};
  std::atomic<int> stale_{0};
  std::atomic<int> refreshes_{0};
};

}  // namespace velk::testing
