#include "oauth2/refresh.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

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
  EXPECT_EQ(issuer.tokenRequests(), 1);  // a refused grant is not asked again in the other style
  EXPECT_EQ(t.error().text().find("rt-0"), std::string::npos);
}

// What each authentication style hears decides whether the other is tried and which
// answer is reported: the other style only after a refusal of the client's
// authentication, and a refused grant always comes through as itself.
TEST(RefreshGrant, AuthenticationStylePairs) {
  using Reply = FakeIssuer::Reply;
  const Reply ok{200, "application/json", R"({"access_token":"a1","token_type":"Bearer","refresh_token":"r2"})"};
  const Reply invalidClient{401, "application/json", R"({"error":"invalid_client","error_description":"no Basic"})"};
  const Reply unauthorizedClient{400, "application/json", R"({"error":"unauthorized_client"})"};
  const Reply bare401{401, "text/plain", "who are you"};
  const Reply aboutSecret{400, "application/json",
                          R"({"error":"invalid_request","error_description":"client_secret must be provided in the Authorization header"})"};
  const Reply aboutOther{400, "application/json", R"({"error":"invalid_request","error_description":"missing scope"})"};
  const Reply grant{400, "application/json", R"({"error":"invalid_grant","error_description":"grant request is invalid"})"};
  const Reply grantByText{400, "application/json", R"({"error":"server_error","error_description":"RefreshToken revoked"})"};
  const Reply html200{200, "text/html", "<html>sign in</html>"};
  const Reply noJSON400{400, "text/html", "<h1>Bad Request</h1>"};
  const Reply serverError{500, "application/json", R"({"error":"server_error"})"};
  struct Case {
    const char* name;
    Reply basic;
    std::optional<Reply> form;  // absent: the form style must not be tried
    std::string wantErr;        // empty: success
  };
  const Case cases[] = {
      {"Basic works", ok, std::nullopt, ""},
      {"Basic refuses the grant", grant, std::nullopt, R"(oauth2: "invalid_grant" "grant request is invalid")"},
      {"Basic refuses the grant in words", grantByText, std::nullopt, R"(oauth2: "server_error" "RefreshToken revoked")"},
      {"Basic answers with HTML", html200, std::nullopt, "oauth2: cannot parse json: *"},
      {"Basic gets a 400 without JSON", noJSON400, std::nullopt,
       "oauth2: cannot fetch token: 400 Bad Request; response: <h1>Bad Request</h1>"},
      {"Basic meets a server error", serverError, std::nullopt, R"(oauth2: "server_error")"},
      {"Basic refused an invalid request about something else", aboutOther, std::nullopt,
       R"(oauth2: "invalid_request" "missing scope")"},
      {"invalid_client, then the form works", invalidClient, ok, ""},
      {"unauthorized_client, then the form works", unauthorizedClient, ok, ""},
      {"a bare 401, then the form works", bare401, ok, ""},
      {"client_secret wanted, then the form works", aboutSecret, ok, ""},
      {"client_secret wanted, then the grant is refused", aboutSecret, grant,
       R"(oauth2: "invalid_grant" "grant request is invalid")"},
      {"invalid_client twice", invalidClient, invalidClient, R"(oauth2: "invalid_client" "no Basic")"},
      {"invalid_client, then a server error", invalidClient, serverError, R"(oauth2: "server_error")"},
      {"invalid_client, then HTML", invalidClient, html200, "oauth2: cannot parse json: *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIssuer issuer;
    issuer.setTokenReplies([&](const FakeIssuer::TokenRequest& r) -> std::optional<Reply> {
      if (!r.authorization.empty()) return c.basic;
      return c.form;
    });
    const Endpoint ep = endpointOf(issuer);
    auto t = RefreshGrant(Context::Background(), ep, issuer.clientID, "rt-0");
    EXPECT_EQ(issuer.tokenRequests(), c.form ? 2 : 1);
    if (c.wantErr.empty()) {
      ASSERT_TRUE(t) << t.error().text();
      EXPECT_EQ(t->AccessToken, "a1");
      EXPECT_EQ(ep.Learned->load(), c.form ? AuthStyle::InParams : AuthStyle::InHeader);
      continue;
    }
    ASSERT_FALSE(t);
    if (c.wantErr.ends_with('*')) {
      EXPECT_TRUE(t.error().text().starts_with(c.wantErr.substr(0, c.wantErr.size() - 1))) << t.error().text();
    } else {
      EXPECT_EQ(t.error().text(), c.wantErr);
    }
    EXPECT_EQ(ep.Learned->load(), AuthStyle::AutoDetect) << "nothing worked, nothing learned";
  }
}

// Once a style has worked it is the only one: a later refusal of any kind is reported
// as it stands, without a request in the other style.
TEST(RefreshGrant, AStyleThatWorkedIsUsedAlone) {
  using Reply = FakeIssuer::Reply;
  for (bool refuseBasic : {false, true}) {
    SCOPED_TRACE(refuseBasic ? "learned the form" : "learned Basic");
    FakeIssuer issuer;
    issuer.refuseBasic = refuseBasic;
    issuer.acceptRefreshToken("rt-0");
    const Endpoint ep = endpointOf(issuer);
    auto first = RefreshGrant(Context::Background(), ep, issuer.clientID, "rt-0");
    ASSERT_TRUE(first) << first.error().text();
    const bool header = !refuseBasic;
    for (const Reply& refusal : {Reply{400, "application/json", R"({"error":"invalid_grant"})"},
                                 Reply{401, "application/json", R"({"error":"invalid_client"})"}}) {
      SCOPED_TRACE(refusal.body);
      int before = issuer.tokenRequests();
      issuer.setTokenReply(refusal);
      auto t = RefreshGrant(Context::Background(), ep, issuer.clientID, first->RefreshToken);
      ASSERT_FALSE(t);
      EXPECT_EQ(issuer.tokenRequests() - before, 1);
      EXPECT_EQ(!issuer.tokenLog().back().authorization.empty(), header);
    }
    issuer.setTokenReply(std::nullopt);
    issuer.revokeAll();
    auto revoked = RefreshGrant(Context::Background(), ep, issuer.clientID, first->RefreshToken);
    ASSERT_FALSE(revoked);
    EXPECT_TRUE(IsGrantError(revoked.error())) << revoked.error().text();
  }
}

// A refusal whose description runs to 10 KB still says what it is, in a bounded text;
// the payload keeps every byte.
TEST(RefreshGrant, LongDescriptionIsBoundedInTheText) {
  FakeIssuer issuer;
  const std::string description(10 * 1024, 'd');
  nlohmann::json body{{"error", "invalid_grant"}, {"error_description", description}};
  issuer.setTokenReply(FakeIssuer::Reply{400, "application/json", body.dump()});
  auto t = RefreshGrant(Context::Background(), endpointOf(issuer), issuer.clientID, "rt-0");
  ASSERT_FALSE(t);
  EXPECT_TRUE(IsGrantError(t.error()));
  EXPECT_TRUE(t.error().text().starts_with(R"(oauth2: "invalid_grant" "ddd)")) << t.error().text().substr(0, 80);
  EXPECT_LT(t.error().text().size(), 600u);
  ASSERT_NE(as<RetrieveError>(t.error()), nullptr);
  EXPECT_EQ(as<RetrieveError>(t.error())->ErrorDescription, description);
  EXPECT_EQ(issuer.tokenRequests(), 1);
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
