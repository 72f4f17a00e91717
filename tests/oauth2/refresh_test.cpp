#include "oauth2/refresh.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/fake_issuer.hpp"
#include "support/scratch.hpp"

namespace velk::oauth2 {
namespace {

using std::chrono::seconds;
using velk::testing::FakeIssuer;

Endpoint endpointOf(const FakeIssuer& issuer) {
  Endpoint ep;
  ep.TokenURL = issuer.tokenURL();
  return ep;
}

TEST(Valid, TenSecondsBeforeExpiry) {
  const Time now = Time::Now();
  struct Case {
    const char* name;
    Token t;
    bool want;
  };
  const Case cases[] = {
      {"11 s ahead", {"at", "Bearer", "rt", now.add(seconds(11))}, true},
      {"exactly 10 s ahead", {"at", "Bearer", "rt", now.add(seconds(10))}, true},
      {"9 s ahead", {"at", "Bearer", "rt", now.add(seconds(9))}, false},
      {"no expiry", {"at", "Bearer", "rt", Time()}, true},
      {"no access token", {"", "Bearer", "rt", Time()}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(Valid(c.t, now), c.want) << c.name;
}

TEST(RefreshGrant, SendsBasicAuthenticationWithTheFormEncodedClientID) {
  FakeIssuer issuer;
  issuer.clientID = "velk zuzo/1";
  issuer.acceptRefreshToken("rt 0&x");
  auto t = RefreshGrant(Context::Background(), endpointOf(issuer), "velk zuzo/1", "rt 0&x");
  ASSERT_TRUE(t) << t.error().text();
  auto log = issuer.tokenLog();
  ASSERT_EQ(log.size(), 1u);
  // base64("velk+zuzo%2F1:")
  EXPECT_EQ(log[0].authorization, "Basic dmVsayt6dXpvJTJGMTo=");
  EXPECT_EQ(log[0].contentType, "application/x-www-form-urlencoded");
  EXPECT_EQ(log[0].body, "grant_type=refresh_token&refresh_token=rt+0%26x");
  EXPECT_EQ(t->TokenType, "Bearer");
  EXPECT_EQ(t->RefreshToken, "rt-1");
  EXPECT_GT(t->Expiry, Time::Now().add(seconds(3590)));
}

TEST(RefreshGrant, FallsBackToTheClientIDInTheForm) {
  FakeIssuer issuer;
  issuer.refuseBasic = true;
  issuer.acceptRefreshToken("rt-0");
  auto t = RefreshGrant(Context::Background(), endpointOf(issuer), issuer.clientID, "rt-0");
  ASSERT_TRUE(t) << t.error().text();
  auto log = issuer.tokenLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].authorization, "");
  EXPECT_EQ(log[1].body, "client_id=velk-zuzo&grant_type=refresh_token&refresh_token=rt-0");
}

TEST(RefreshGrant, KeepsTheStyleThatWorkedForTheRestOfTheRun) {
  FakeIssuer issuer;
  issuer.refuseBasic = true;
  issuer.acceptRefreshToken("rt-0");
  const Endpoint ep = endpointOf(issuer);
  auto first = RefreshGrant(Context::Background(), ep, issuer.clientID, "rt-0");
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_EQ(issuer.tokenLog().size(), 2u);
  // One request per refresh from now on, with the client id in the form.
  auto second = RefreshGrant(Context::Background(), ep, issuer.clientID, first->RefreshToken);
  ASSERT_TRUE(second) << second.error().text();
  auto log = issuer.tokenLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].authorization, "");
  EXPECT_EQ(log[2].form["client_id"], issuer.clientID);
}

TEST(RefreshGrant, ReplyHandling) {
  FakeIssuer issuer;
  struct Case {
    const char* name;
    FakeIssuer::Reply reply;
    std::string wantAccess;  // empty: an error is expected
    std::string wantRefresh;
    bool wantExpiry;
    std::string wantErr;
  };
  const Case cases[] = {
      {"no expires_in, no refresh_token", {200, "application/json", R"({"access_token":"a1","token_type":"Bearer"})"},
       "a1", "rt-sent", false, ""},
      {"expires_in as text", {200, "application/json", R"({"access_token":"a1","expires_in":"60","refresh_token":"r2"})"},
       "a1", "r2", true, ""},
      {"form-encoded reply", {200, "application/x-www-form-urlencoded", "access_token=a+1&expires_in=60&token_type=bearer"},
       "a 1", "rt-sent", true, ""},
      {"absurd lifetime", {200, "application/json", R"({"access_token":"a1","expires_in":1e300})"}, "", "", false,
       "oauth2: cannot parse json: expires_in is not a number of seconds"},
      {"no access token", {200, "application/json", R"({"token_type":"Bearer"})"}, "", "", false,
       "oauth2: server response missing access_token"},
      {"success that is not JSON", {200, "application/json", "{"}, "", "", false,
       "oauth2: cannot parse json: parse error at line 1, column 2: syntax error while parsing object key - unexpected "
       "end of input; expected string literal"},
      {"error code with description", {400, "application/json", R"({"error":"invalid_grant","error_description":"gone"})"},
       "", "", false, R"(oauth2: "invalid_grant" "gone")"},
      {"error code in a 200 reply", {200, "application/json", R"({"error":"slow_down"})"}, "", "", false,
       R"(oauth2: "slow_down")"},
      {"HTML error page", {500, "text/html", "<p>\noops</p>"}, "", "", false,
       "oauth2: cannot fetch token: 500 Internal Server Error; response: <p> oops</p>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    issuer.setTokenReply(c.reply);
    Endpoint ep = endpointOf(issuer);
    ep.Style = AuthStyle::InHeader;
    auto t = RefreshGrant(Context::Background(), ep, issuer.clientID, "rt-sent");
    if (c.wantErr.empty()) {
      ASSERT_TRUE(t) << t.error().text();
      EXPECT_EQ(t->AccessToken, c.wantAccess);
      EXPECT_EQ(t->RefreshToken, c.wantRefresh);
      EXPECT_EQ(!t->Expiry.isZero(), c.wantExpiry);
    } else {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().text(), c.wantErr);
    }
  }
}

TEST(RefreshGrant, ErrorRepliesKeepCodeDescriptionAndBody) {
  FakeIssuer issuer;
  const std::string body = R"({"error":"invalid_grant","error_description":"RefreshToken revoked","error_uri":"u"})";
  issuer.setTokenReply(FakeIssuer::Reply{400, "application/json;charset=UTF-8", body});
  auto t = RefreshGrant(Context::Background(), endpointOf(issuer), issuer.clientID, "rt-0");
  ASSERT_FALSE(t);
  const auto* re = as<RetrieveError>(t.error());
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->Status, 400);
  EXPECT_EQ(re->ErrorCode, "invalid_grant");
  EXPECT_EQ(re->ErrorDescription, "RefreshToken revoked");
  EXPECT_EQ(re->ErrorURI, "u");
  EXPECT_EQ(re->Body, body);
  EXPECT_EQ(issuer.tokenRequests(), 2);  // Basic, then the form field
  EXPECT_EQ(t.error().text().find("rt-0"), std::string::npos);
}

TEST(RefreshGrant, CancellationEndsAHungRequest) {
  FakeIssuer issuer;
  issuer.setDelay(seconds(20));
  issuer.acceptRefreshToken("rt-0");
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::jthread canceller([&] {
    velk::testing::eventually([&] { return issuer.tokenRequests() > 0; });  // the request is in flight
    cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto t = RefreshGrant(ctx, endpointOf(issuer), issuer.clientID, "rt-0");
  ASSERT_FALSE(t);
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(5));
  EXPECT_TRUE(is(t.error(), ErrCanceled)) << t.error().text();
  EXPECT_EQ(issuer.tokenRequests(), 1);  // no second attempt once the context ended
}

TEST(ReuseOrRefresh, ValidTokenIsReturnedWithoutARequest) {
  FakeIssuer issuer;
  Token stored{"at", "Bearer", "rt", Time::Now().add(seconds(60))};
  auto t = ReuseOrRefresh(Context::Background(), endpointOf(issuer), issuer.clientID, stored);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->AccessToken, "at");
  EXPECT_EQ(issuer.tokenRequests(), 0);

  stored.Expiry = Time::Now().add(seconds(-1));
  stored.RefreshToken.clear();
  auto none = ReuseOrRefresh(Context::Background(), endpointOf(issuer), issuer.clientID, stored);
  ASSERT_FALSE(none);
  EXPECT_TRUE(is(none.error(), ErrNoRefreshToken));
}

}  // namespace
}  // namespace velk::oauth2
