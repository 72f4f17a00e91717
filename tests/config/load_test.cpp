/*
 * Tests config::Load, which reads the signed-in record from a config directory and assembles a
 * Session holding the record, a token source and a brain client that share it. The fixture writes
 * that record through usersession::SaveTo, pointing it at a fake issuer whose client ID and
 * accepted refresh token the tests control. The cases check four behaviours: a missing record
 * fails before the issuer is contacted; an issuer that fails discovery leaves the session usable
 * and is retried; a due token is refreshed and written back; and an empty brain URL falls back to
 * the default.
 */
#include "config/config.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "brainapi/client.hpp"
#include "support/fake_brain.hpp"
#include "support/fake_issuer.hpp"
#include "support/logcapture.hpp"
#include "usersession/config.hpp"
#include "support/scratch.hpp"
#include "usersession/tokensource.hpp"

namespace velk::config {
namespace {

using velk::testing::ScopedEnv;
using velk::testing::FakeIssuer;
using velk::testing::TempDir;

class LoadTest : public ::testing::Test {
 protected:
  // The access and refresh tokens are fixed ("at-0", "rt-0"), so a test opts into refreshes by
  // telling the issuer to accept "rt-0"; a past expiry makes the stored token due at once.
  void writeSession(const std::string& brainURL, const std::string& issuerURL, Time expiry) {
    usersession::Config c;
    c.BrainURL = brainURL;
    c.NATSURL = "nats://127.0.0.1:4222";
    c.Issuer = issuerURL;
    c.ClientID = issuer.clientID;
    c.AccessToken = "at-0";
    c.RefreshToken = "rt-0";
    c.Expiry = expiry;
    c.UserID = "u-7";
    ASSERT_TRUE(usersession::SaveTo(tmp / "config.json", c));
  }

  FakeIssuer issuer;
  TempDir tmp;
};

TEST_F(LoadTest, NotSignedInNeedsNoIssuer) {
  auto s = Load(Context::Background(), tmp.path());
  ASSERT_FALSE(s);
  EXPECT_TRUE(is(s.error(), usersession::ErrNotConfigured));
  EXPECT_EQ(s.error().text(), "not logged in — run: velk login");
  // Zero discovery requests shows the missing record is detected before the issuer is contacted.
  EXPECT_EQ(issuer.discoveryRequests(), 0);
}

// An issuer that does not answer at start-up keeps the file's sign-in: a still valid
// token serves, a due one fails with the discovery's own error, and the first call that
// needs the issuer once it answers finds it.
TEST_F(LoadTest, DiscoveryFailuresKeepTheSignIn) {
  velk::testing::FakeBrain brain;
  brain.reply("GET", "/api/conversations", velk::testing::Reply::JSON(R"({"conversations":[]})"));
  struct Case {
    const char* name;
    std::optional<FakeIssuer::Reply> reply;
    std::string issuerSuffix;
    std::string want;  // prefix
  };
  // The second case appends "//" to the issuer URL, and its expected message carries that suffix
  // unchanged.
  const Case cases[] = {
      {"status", FakeIssuer::Reply{500, "text/plain", "boom"}, "",
       "oidc discovery: GET " + issuer.url() + "/.well-known/openid-configuration: 500 Internal Server Error"},
      {"document without endpoints", FakeIssuer::Reply{200, "application/json", "{}"}, "//",
       "oidc discovery: oidc discovery at " + issuer.url() + "// missing authorization or token endpoint"},
      {"not JSON", FakeIssuer::Reply{200, "text/html", "<html>"}, "", "oidc discovery: decode oidc discovery: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    velk::testing::LogCapture logs;
    // A reply makes discovery answer with it; std::nullopt, set later in the case, lets discovery
    // succeed again.
    issuer.setDiscoveryReply(c.reply);
    issuer.acceptRefreshToken("rt-0");
    // An hour of validity lets the stored token serve requests without the issuer.
    writeSession(brain.url(), issuer.url() + c.issuerSuffix, Time::Now().add(std::chrono::hours(1)));
    int changed = 0;
    // The callback counts session changes; exactly one is expected, when the issuer is found
    // again.
    auto s = Load(Context::Background(), tmp.path(), [&] { ++changed; });
    ASSERT_TRUE(s) << s.error().text();
    const Session& session = **s;
    EXPECT_TRUE(session.issuerUnreachable());
    EXPECT_EQ(logs.count("velk-zuzo: " + c.want), 1) << logs.all();
    EXPECT_EQ(logs.count("; retrying"), 1) << logs.all();

    // Snapshot of the issuer's token requests, to show the failed refresh below never reached the
    // token endpoint.
    int tokenRequests = issuer.tokenRequests();
    EXPECT_TRUE(session.Brain->ListConversations(Context::Background()));  // the stored token, no issuer
    // ForceRefresh refreshes even a valid token, so it needs the issuer and fails with the
    // discovery error behind the "sign-in service unreachable" prefix.
    auto due = session.Tokens->ForceRefresh();
    ASSERT_FALSE(due);
    EXPECT_TRUE(due.error().text().starts_with("sign-in service unreachable: " + c.want)) << due.error().text();
    EXPECT_EQ(issuer.tokenRequests(), tokenRequests);

    issuer.setDiscoveryReply(std::nullopt);
    // With discovery answering again, the refresh discovers first and then succeeds, clearing the
    // unreachable flag and firing the callback once.
    ASSERT_TRUE(session.Tokens->ForceRefresh());  // discovers on the way
    EXPECT_FALSE(session.issuerUnreachable());
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(logs.count("velk-zuzo: oidc discovery: sign-in service reachable"), 1) << logs.all();
    // Called at the end of each case, before the next case writes a fresh record.
    issuer.revokeAll();
  }
}

// Without any call, the background retry finds the issuer back; its failed attempts
// stay out of the log.
TEST_F(LoadTest, DiscoveryRetriedInTheBackground) {
  velk::testing::LogCapture logs;
  issuer.setDiscoveryReply(FakeIssuer::Reply{503, "text/plain", "down"});
  // The brain URL is never contacted here; only the issuer matters.
  writeSession("http://brain.example:8080", issuer.url(), Time::Now().add(std::chrono::hours(1)));
  // Atomic because the callback runs on the background retry's thread while this thread reads it.
  std::atomic<int> changed{0};
  auto s = Load(Context::Background(), tmp.path(), [&] { ++changed; });
  ASSERT_TRUE(s) << s.error().text();
  // At least two discovery requests means the initial attempt and at least one background retry
  // have both failed.
  ASSERT_TRUE(velk::testing::eventually([&] { return issuer.discoveryRequests() >= 2; }));  // one retry failed
  EXPECT_EQ(changed, 0);
  issuer.setDiscoveryReply(std::nullopt);
  // The long wait leaves room for the retry interval before the next background attempt.
  ASSERT_TRUE(velk::testing::eventually([&] { return changed == 1; }, std::chrono::seconds(10)));
  EXPECT_FALSE((*s)->issuerUnreachable());
  // "; retrying" appears once even though several attempts failed, so repeat failures are not
  // logged.
  EXPECT_EQ(logs.count("; retrying"), 1) << logs.all();
  EXPECT_EQ(logs.count("velk-zuzo: oidc discovery: sign-in service reachable"), 1) << logs.all();
}

TEST_F(LoadTest, AssemblesRecordTokenSourceAndClient) {
  velk::testing::FakeBrain brain;
  brain.reply("GET", "/api/conversations", velk::testing::Reply::JSON(R"({"conversations":[]})"));
  issuer.acceptRefreshToken("rt-0");
  // The expiry is one second in the past, so the first request must refresh; the trailing "//" on
  // the brain URL is expected to be trimmed from the client's base URL.
  writeSession(brain.url() + "//", issuer.url(), Time::Now().add(std::chrono::seconds(-1)));
  // Load gets an empty directory below, so the record must be found through VELK_CONFIG_DIR.
  ScopedEnv dir("VELK_CONFIG_DIR", tmp.path());  // found without an override

  auto s = Load(Context::Background(), "");
  ASSERT_TRUE(s) << s.error().text();
  const Session& session = **s;
  EXPECT_EQ(session.UserID, "u-7");
  EXPECT_EQ(session.Brain->BaseURL, brain.url());
  // The client and the session hold the same token source, so a refresh through either is seen by
  // both.
  EXPECT_EQ(session.Brain->Tokens, session.Tokens);
  EXPECT_EQ(issuer.discoveryRequests(), 1);
  EXPECT_FALSE(session.issuerUnreachable());
  // Retry stays unset because discovery succeeded at start-up.
  EXPECT_FALSE(session.Retry);

  // The first request refreshes the due token; the record the session holds sees it.
  auto list = session.Brain->ListConversations(Context::Background());
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(brain.requests().size(), 1u);
  EXPECT_EQ(brain.requests()[0].header1("Authorization"), "Bearer " + session.Config->AccessToken);
  EXPECT_NE(session.Config->AccessToken, "at-0");
  // The refreshed token was also saved back to config.json, not only held in memory.
  EXPECT_EQ(usersession::LoadFrom(tmp / "config.json")->AccessToken, session.Config->AccessToken);
}

TEST_F(LoadTest, DefaultBrainURLWhenTheFileNamesNone) {
  // An empty brain URL and a default Time() expiry.
  writeSession("", issuer.url(), Time());
  auto s = Load(Context::Background(), tmp.path());
  ASSERT_TRUE(s) << s.error().text();
  std::string want = usersession::kDefaultBrainURL;
  while (!want.empty() && want.back() == '/') want.pop_back();
  EXPECT_EQ((*s)->Brain->BaseURL, want);
  EXPECT_EQ((*s)->Config->BrainURL, usersession::kDefaultBrainURL);
}

}  // namespace
}  // namespace velk::config
