/*
 * Tests OIDC discovery. FetchOIDCConfig reads the issuer's well-known document, TokenEndpoint
 * turns it into an oauth2 endpoint, and IssuerEndpoint keeps the first successful discovery across
 * threads. A FakeIssuer serves the document and can be set to return chosen replies, delay, or
 * leave out the device endpoint. It counts discovery requests, so the tests can see how often the
 * network is used. The cases cover trailing slashes, missing endpoints, HTTP errors, bad JSON, an
 * over-long reply, an unreachable port and a context deadline.
 */
#include "usersession/discovery.hpp"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "oauth2/exchange.hpp"
#include "support/context.hpp"
#include "support/fake_issuer.hpp"

namespace velk::usersession {
namespace {

using velk::testing::FakeIssuer;

// A loopback URL nobody listens on.
std::string closedURL() {
  // Binding to port 0 lets the kernel pick a free loopback port. Closing the socket right away
  // leaves nothing listening there, so a connection is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

TEST(FetchOIDCConfig, TrailingSlashesGiveOneSeparator) {
  FakeIssuer issuer;
  issuer.omitDeviceEndpoint = true;  // optional: its absence is fine
  // Each suffix must give the same well-known URL, with one slash between issuer and path. Each
  // call is a separate fetch, hence three requests.
  for (std::string suffix : {"", "/", "///"}) {
    SCOPED_TRACE(suffix);
    auto doc = FetchOIDCConfig(Context::Background(), issuer.url() + suffix);
    ASSERT_TRUE(doc) << doc.error().text();
    EXPECT_EQ(doc->TokenEndpoint, issuer.tokenURL());
    EXPECT_EQ(doc->AuthorizationEndpoint, issuer.url() + "/authorize");
    EXPECT_EQ(doc->DeviceAuthorizationEndpoint, "");
  }
  EXPECT_EQ(issuer.discoveryRequests(), 3);

  // TokenEndpoint keeps only the token URL; the other URLs stay empty and the style is left to
  // auto-detection.
  auto ep = TokenEndpoint(Context::Background(), issuer.url() + "/");
  ASSERT_TRUE(ep);
  EXPECT_EQ(ep->TokenURL, issuer.tokenURL());
  EXPECT_EQ(ep->AuthURL, "");
  EXPECT_EQ(ep->DeviceAuthURL, "");
  EXPECT_EQ(ep->Style, oauth2::AuthStyle::AutoDetect);
}

TEST(FetchOIDCConfig, BadDocumentsAndReplies) {
  FakeIssuer issuer;
  const std::string wellKnown = issuer.url() + "/.well-known/openid-configuration";
  struct Case {
    const char* name;
    FakeIssuer::Reply reply;
    std::string want;        // exact text when wantPrefix is empty
    std::string wantPrefix;
  };
  // The missing-endpoint errors show the issuer URL exactly as passed in, trailing slash included.
  // One byte over oauth2::kMaxReplyBytes is enough to refuse a reply.
  const Case cases[] = {
      {"no token endpoint", {200, "application/json", R"({"authorization_endpoint":"https://a"})"},
       "oidc discovery at " + issuer.url() + "/ missing authorization or token endpoint", ""},
      {"no authorization endpoint", {200, "application/json", R"({"token_endpoint":"https://t"})"},
       "oidc discovery at " + issuer.url() + "/ missing authorization or token endpoint", ""},
      {"status", {404, "text/plain", "nope"}, "GET " + wellKnown + ": 404 Not Found", ""},
      {"server error", {503, "text/html", "<html>down</html>"},
       "GET " + wellKnown + ": 503 Service Unavailable", ""},
      {"not JSON", {200, "text/html", "<html>login</html>"}, "", "decode oidc discovery: parse error"},
      {"wrong type", {200, "application/json", R"({"authorization_endpoint":"a","token_endpoint":5})"},
       "", "decode oidc discovery: json: cannot unmarshal number into field token_endpoint"},
      {"over-long reply", {200, "application/json", std::string(oauth2::kMaxReplyBytes + 1, ' ')},
       "fetch oidc discovery: Get \"" + wellKnown + "\": reply larger than 1048576 bytes", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    issuer.setDiscoveryReply(c.reply);
    auto doc = FetchOIDCConfig(Context::Background(), issuer.url() + "/");
    ASSERT_FALSE(doc);
    // Decoder messages are matched by prefix only, because their tail is the JSON library's own
    // wording.
    if (c.wantPrefix.empty()) {
      EXPECT_EQ(doc.error().text(), c.want);
    } else {
      EXPECT_TRUE(doc.error().text().starts_with(c.wantPrefix)) << doc.error().text();
    }
  }
}

TEST(FetchOIDCConfig, UnreachableOrSlowIssuer) {
  // A refused connection comes back wrapped as fetch oidc discovery around the Get of the URL.
  auto down = FetchOIDCConfig(Context::Background(), closedURL());
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().text().starts_with("fetch oidc discovery: Get \"")) << down.error().text();

  FakeIssuer issuer;
  issuer.setDelay(std::chrono::seconds(20));
  auto start = std::chrono::steady_clock::now();
  // The issuer waits 20 s but the context ends after 200 ms; the call must return well within 5 s
  // and carry ErrDeadlineExceeded.
  auto slow = FetchOIDCConfig(velk::testing::testContext(std::chrono::milliseconds(200)), issuer.url());
  ASSERT_FALSE(slow);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(slow.error().text().starts_with("fetch oidc discovery: ")) << slow.error().text();
  EXPECT_TRUE(is(slow.error(), ErrDeadlineExceeded)) << slow.error().text();
}

// Discovered once: a failure names the outage and the cause, the first answer is kept
// and told once however many callers raced for it, and nobody asks again.
TEST(IssuerEndpoint, DiscoversOnceAndTellsOnce) {
  FakeIssuer issuer;
  issuer.setDiscoveryReply(FakeIssuer::Reply{502, "text/plain", "bad gateway"});
  std::atomic<int> told{0};
  // The callback counts how often a discovered endpoint is reported.
  IssuerEndpoint endpoint(issuer.url(), [&] { ++told; });
  // A failed discovery reads as sign-in service unreachable and leaves the endpoint unknown, so a
  // later Get tries again.
  auto down = endpoint.Get(Context::Background());
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().text(), "sign-in service unreachable: oidc discovery: GET " + issuer.url() +
                                     "/.well-known/openid-configuration: 502 Bad Gateway");
  EXPECT_FALSE(endpoint.known());

  // nullopt puts the fake back to serving its normal document.
  issuer.setDiscoveryReply(std::nullopt);
  std::vector<std::jthread> callers;
  std::atomic<int> found{0};
  // Four threads race on the first successful Get. All must get the token URL, while the callback
  // fires only once.
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      if (auto ep = endpoint.Get(Context::Background()); ep && ep->TokenURL == issuer.tokenURL()) ++found;
    });
  }
  callers.clear();  // joins
  EXPECT_EQ(found, 4);
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(endpoint.known());
  // A Get after success sends no further discovery request.
  int asked = issuer.discoveryRequests();
  ASSERT_TRUE(endpoint.Get(Context::Background()));
  EXPECT_EQ(issuer.discoveryRequests(), asked);

  // One discovered at construction asks nobody.
  IssuerEndpoint known(issuer.url(), oauth2::Endpoint{.TokenURL = "http://token.example"});
  EXPECT_EQ(known.Get(Context::Background())->TokenURL, "http://token.example");
  EXPECT_EQ(issuer.discoveryRequests(), asked);
}

}  // namespace
}  // namespace velk::usersession
