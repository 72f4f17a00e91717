// Sign-in against a real OpenID Connect issuer (oidc-provider): the first tokens come
// from a PKCE sign-in the test makes through the provider's own pages, as the sibling
// tool would, and the session then lives on its own: refreshes, a revoked access token,
// an issuer that is down when the app starts.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/app_fixture.hpp"
#include "brainapi/client.hpp"
#include "brainclient/brainclient.hpp"
#include "config/config.hpp"
#include "support/oidc_issuer.hpp"
#include "usersession/tokensource.hpp"

namespace velk {
namespace {

using namespace std::chrono_literals;
using testing::FakeBrain;
using testing::Json;
using testing::OidcIssuer;
using testing::RecordedRequest;
using testing::Reply;

constexpr const char* kNoConversations = R"({"conversations":[]})";

class SignInTest : public ::testing::Test {
 protected:
  // One issuer for the suite: Node takes seconds to start, and every test signs in a
  // user of its own.
  static void SetUpTestSuite() {
    issuer_ = new OidcIssuer;
    if (auto st = issuer_->Start(); !st) {
      delete std::exchange(issuer_, nullptr);
      FAIL() << st.error().text();
    }
  }
  static void TearDownTestSuite() { delete std::exchange(issuer_, nullptr); }

  void SetUp() override {
    if (!issuer_) GTEST_SKIP() << "the issuer did not start";
  }

  OidcIssuer& issuer() { return *issuer_; }

  /// Signs a fresh user in and writes the session file as the sibling tool would;
  /// `expiry` replaces the one the issuer gave.
  usersession::Config signIn(const std::string& brainURL, std::optional<Time> expiry = std::nullopt) {
    auto tokens = issuer().SignIn(user);
    EXPECT_TRUE(tokens) << tokens.error().text();
    usersession::Config c;
    c.BrainURL = brainURL;
    c.Issuer = issuer().url();
    c.ClientID = OidcIssuer::kClientID;
    if (tokens) {
      c.AccessToken = tokens->access;
      c.RefreshToken = tokens->refresh;
      c.Expiry = expiry.value_or(tokens->expiry);
    }
    c.UserID = user;
    EXPECT_TRUE(usersession::SaveTo(dir / "config.json", c));
    return c;
  }
  usersession::Config onDisk() { return *usersession::LoadFrom(dir / "config.json"); }

  /// Answers the conversation list only to a bearer the issuer accepts, as a resource
  /// server does; 401 otherwise.
  void checkTokensAtTheIssuer(FakeBrain& brain) {
    brain.on("GET", "/api/conversations", [this](const RecordedRequest& r) {
      std::string auth = r.header1("Authorization");
      if (auth.starts_with("Bearer ") && issuer().accepts(auth.substr(7))) return Reply::JSON(kNoConversations);
      return Reply{.Status = 401, .Body = "invalid token", .ContentType = "text/plain"};
    });
  }

  static OidcIssuer* issuer_;
  testing::TempDir dir;
  std::string user = testing::uniqueName("u");
};

OidcIssuer* SignInTest::issuer_ = nullptr;

// Every refresh is one request to the token endpoint once the client knows how this
// public client presents its id (the first refresh of a run may cost a refused Basic
// attempt), and every refresh rotates the refresh token in the file.
TEST_F(SignInTest, RefreshTakesOneTokenRequest) {
  auto signedIn = signIn("http://brain.invalid", Time::Now().add(-1s));
  auto s = config::Load(Context::Background(), dir.path());
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_FALSE((*s)->issuerUnreachable());

  int before = issuer().tokenRequests();
  auto due = (*s)->Tokens->Token();  // the file's token is due
  ASSERT_TRUE(due) << due.error().text();
  EXPECT_NE(due->AccessToken, signedIn.AccessToken);
  EXPECT_TRUE(issuer().accepts(due->AccessToken));
  int first = issuer().tokenRequests() - before;
  EXPECT_GE(first, 1);
  EXPECT_LE(first, 2);

  std::string refresh = onDisk().RefreshToken;
  EXPECT_NE(refresh, signedIn.RefreshToken);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    before = issuer().tokenRequests();
    ASSERT_TRUE((*s)->Tokens->ForceRefresh());
    EXPECT_EQ(issuer().tokenRequests() - before, 1);
    EXPECT_NE(onDisk().RefreshToken, refresh);  // rotated
    refresh = onDisk().RefreshToken;
    EXPECT_TRUE(issuer().accepts(onDisk().AccessToken));
  }
}

// An access token revoked at the issuer long before its expiry: the brain service
// refuses it, and the same call renews it once and goes through. Revoked at the
// revocation endpoint, this provider takes the refresh token with it: the call fails
// after one renewal, without a loop, and the session says it expired.
TEST_F(SignInTest, RevokedAccessToken) {
  struct Case {
    const char* name;
    Status (OidcIssuer::*revoke)(const std::string&) const;
    bool recovers;
  } cases[] = {
      {"the access token alone", &OidcIssuer::RevokeAccessTokenOnly, true},
      {"the whole grant", &OidcIssuer::Revoke, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeBrain brain;
    checkTokensAtTheIssuer(brain);
    auto signedIn = signIn(brain.url());
    auto s = config::Load(Context::Background(), dir.path());
    ASSERT_TRUE(s) << s.error().text();
    ASSERT_TRUE((*s)->Brain->ListConversations(Context::Background()));
    ASSERT_EQ(brain.count(), 1u);

    ASSERT_TRUE((issuer().*c.revoke)(signedIn.AccessToken));
    ASSERT_FALSE(issuer().accepts(signedIn.AccessToken));
    int before = issuer().tokenRequests();
    auto list = (*s)->Brain->ListConversations(Context::Background());
    auto requests = brain.requests();
    EXPECT_EQ(requests[1].header1("Authorization"), "Bearer " + signedIn.AccessToken);
    if (!c.recovers) {
      // The renewal's reason is the call's: the session expired, not a bare refusal.
      ASSERT_FALSE(list);
      EXPECT_EQ(list.error().text(), "acquire bearer token: session expired; re-authentication required");
      EXPECT_TRUE(is(list.error(), usersession::ErrSessionExpired));
      EXPECT_EQ(requests.size(), 2u);
      auto renew = (*s)->Tokens->ForceRefresh();
      ASSERT_FALSE(renew);
      EXPECT_TRUE(is(renew.error(), usersession::ErrSessionExpired)) << renew.error().text();
      continue;
    }
    EXPECT_LE(issuer().tokenRequests() - before, 2);  // one refresh (the first of its run)
    ASSERT_TRUE(list) << list.error().text();
    ASSERT_EQ(requests.size(), 3u);  // refused once, then with the renewed token
    std::string renewed = onDisk().AccessToken;
    EXPECT_NE(renewed, signedIn.AccessToken);
    EXPECT_EQ(requests[2].header1("Authorization"), "Bearer " + renewed);

    // The renewed token serves the next call as it is.
    before = issuer().tokenRequests();
    ASSERT_TRUE((*s)->Brain->ListConversations(Context::Background()));
    EXPECT_EQ(issuer().tokenRequests(), before);
  }
}

// The grant revoked at the provider (signed out elsewhere, or by an administrator): every
// call and the page say the session expired, whichever way this public client presents
// its id. A new sign-in through the provider, written to the file as the sibling tool
// does, signs the window in again without a restart and without a refresh.
TEST_F(SignInTest, RevokedGrantUntilSignedInAgain) {
  FakeBrain brain;
  brain.reply("POST", "/api/activity-channels",
              Reply::JSON(R"({"activity_channel_id":"ch-1","registered_at":"2026-01-01T00:00:00Z"})"));
  checkTokensAtTheIssuer(brain);
  auto first = signIn(brain.url());
  testing::LogCapture logs;
  auto host = std::make_shared<testing::FakeHost>();
  auto app = std::make_unique<app::App>(dir.path());
  testing::Page page(*app);
  app->startup(host);
  ASSERT_EQ(page.error("GetConversations"), "");
  ASSERT_EQ(page.call("GetSession")["value"]["signed_in"], true);

  ASSERT_TRUE(issuer().Revoke(first.AccessToken));
  const std::string expired = "acquire bearer token: session expired; re-authentication required";
  EXPECT_EQ(page.error("GetConversations"), expired);
  int asked = issuer().tokenRequests();
  for (const char* op : {"GetConversations", "GetModelProfiles", "ListMemories"}) EXPECT_EQ(page.error(op), expired) << op;
  EXPECT_EQ(issuer().tokenRequests(), asked) << "an expired session does not ask the issuer again";
  Json status = page.call("GetSession")["value"];
  EXPECT_EQ(status["signed_in"], true);
  EXPECT_EQ(status["session_expired"], true);
  Json links = page.call("GetConnection")["value"];
  EXPECT_EQ(links["brain_down"], false);
  EXPECT_EQ(links["sign_in_down"], false);
  auto lastSession = [&] {
    Json last;
    for (auto& e : host->events()) {
      if (e.name == "velk:session") last = e.payload;
    }
    return last;
  };
  EXPECT_EQ(lastSession()["session_expired"], true);

  // "velk login" again, through the provider's own pages.
  int before = issuer().tokenRequests();
  auto again = signIn(brain.url());
  ASSERT_TRUE(testing::eventually([&] { return lastSession()["session_expired"] == false; }, 10s));
  EXPECT_EQ(page.error("GetConversations"), "");
  EXPECT_EQ(brain.last().header1("Authorization"), "Bearer " + again.AccessToken);
  // The sign-in itself made one token request (the code exchange); the window none.
  EXPECT_EQ(issuer().tokenRequests() - before, 1);

  app->shutdown(host);
  for (const std::string& secret : {first.AccessToken, first.RefreshToken, again.AccessToken, again.RefreshToken}) {
    EXPECT_FALSE(logs.contains(secret)) << logs.all();
  }
}

// The issuer's port is closed when the app starts: the app is signed in from the
// session file and says the sign-in service is unreachable; when the issuer is back the
// page hears of it without a call, and a due token is refreshed.
TEST_F(SignInTest, IssuerDownAtStartRecovers) {
  FakeBrain brain;
  brain.reply("POST", "/api/activity-channels",
              Reply::JSON(R"({"activity_channel_id":"ch-1","registered_at":"2026-01-01T00:00:00Z"})"));
  brain.reply("GET", "/api/conversations", Reply::JSON(kNoConversations));
  auto signedIn = signIn(brain.url());
  ASSERT_TRUE(issuer().Close());

  testing::LogCapture logs;
  auto host = std::make_shared<testing::FakeHost>();
  auto app = std::make_unique<app::App>(dir.path());
  app->dataHome = dir.path() + "/data";  // the local memory stays in the test's directory
  testing::Page page(*app);
  struct Reopen {
    OidcIssuer& issuer;
    ~Reopen() { (void)issuer.Open(); }  // for the tests after this one, whatever happens
  } reopen{issuer()};
  app->startup(host);

  Json down = page.call("GetSession")["value"];
  EXPECT_EQ(down["signed_in"], true);
  EXPECT_EQ(down["user_id"], user);
  EXPECT_EQ(down["sign_in_service_unreachable"], true);
  EXPECT_EQ(page.call("GetConnection")["value"]["sign_in_down"], true);  // the header's offline mark
  EXPECT_EQ(logs.count("velk-zuzo: oidc discovery: fetch oidc discovery: "), 1) << logs.all();
  EXPECT_EQ(logs.count("; retrying"), 1) << logs.all();
  // The stored token serves meanwhile.
  ASSERT_EQ(page.error("GetConversations"), "");
  EXPECT_EQ(brain.last().header1("Authorization"), "Bearer " + signedIn.AccessToken);

  auto sessionEvents = [&] {
    std::vector<Json> found;
    for (auto& e : host->events()) {
      if (e.name == "velk:session") found.push_back(e.payload);
    }
    return found;
  };
  ASSERT_EQ(sessionEvents().size(), 1u);  // the start-up's own
  EXPECT_EQ(sessionEvents()[0], down);

  ASSERT_TRUE(issuer().Open());
  ASSERT_TRUE(testing::eventually([&] { return sessionEvents().size() == 2; }, 40s));
  Json up = page.call("GetSession")["value"];
  EXPECT_EQ(up["sign_in_service_unreachable"], false);
  EXPECT_EQ(page.call("GetConnection")["value"]["sign_in_down"], false);
  EXPECT_EQ(sessionEvents()[1], up);
  EXPECT_EQ(logs.count("velk-zuzo: oidc discovery: sign-in service reachable"), 1) << logs.all();
  EXPECT_EQ(logs.count("; retrying"), 1) << logs.all();

  // A token that is due now is refreshed at the issuer found again.
  auto c = onDisk();
  c.Expiry = Time::Now().add(-1s);
  ASSERT_TRUE(usersession::SaveTo(dir / "config.json", c));
  int before = issuer().tokenRequests();
  ASSERT_EQ(page.error("GetConversations"), "");
  std::string refreshed = onDisk().AccessToken;
  EXPECT_NE(refreshed, signedIn.AccessToken);
  EXPECT_EQ(brain.last().header1("Authorization"), "Bearer " + refreshed);
  EXPECT_TRUE(issuer().accepts(refreshed));
  EXPECT_GE(issuer().tokenRequests() - before, 1);

  app->shutdown(host);
  for (const std::string& secret : {signedIn.AccessToken, signedIn.RefreshToken, refreshed}) {
    EXPECT_FALSE(logs.contains(secret)) << logs.all();
  }
}

}  // namespace
}  // namespace velk
