#include "config/config.hpp"

#include <gtest/gtest.h>

#include "brainapi/client.hpp"
#include "support/fake_brain.hpp"
#include "support/fake_issuer.hpp"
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
  EXPECT_EQ(issuer.discoveryRequests(), 0);
}

TEST_F(LoadTest, DiscoveryFailuresAreWrapped) {
  struct Case {
    const char* name;
    std::optional<FakeIssuer::Reply> reply;
    std::string issuerSuffix;
    std::string want;  // prefix
  };
  const Case cases[] = {
      {"status", FakeIssuer::Reply{500, "text/plain", "boom"}, "",
       "oidc discovery: GET " + issuer.url() + "/.well-known/openid-configuration: 500 Internal Server Error"},
      {"document without endpoints", FakeIssuer::Reply{200, "application/json", "{}"}, "//",
       "oidc discovery: oidc discovery at " + issuer.url() + "// missing authorization or token endpoint"},
      {"not JSON", FakeIssuer::Reply{200, "text/html", "<html>"}, "", "oidc discovery: decode oidc discovery: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    issuer.setDiscoveryReply(c.reply);
    writeSession("http://brain.example:8080", issuer.url() + c.issuerSuffix, Time::Now().add(std::chrono::hours(1)));
    auto s = Load(Context::Background(), tmp.path());
    ASSERT_FALSE(s);
    EXPECT_TRUE(s.error().text().starts_with(c.want)) << s.error().text();
  }
}

TEST_F(LoadTest, AssemblesRecordTokenSourceAndClient) {
  velk::testing::FakeBrain brain;
  brain.reply("GET", "/api/conversations", velk::testing::Reply::JSON(R"({"conversations":[]})"));
  issuer.acceptRefreshToken("rt-0");
  writeSession(brain.url() + "//", issuer.url(), Time::Now().add(std::chrono::seconds(-1)));
  ScopedEnv dir("VELK_CONFIG_DIR", tmp.path());  // found without an override

  auto s = Load(Context::Background(), "");
  ASSERT_TRUE(s) << s.error().text();
  const Session& session = **s;
  EXPECT_EQ(session.UserID, "u-7");
  EXPECT_EQ(session.Brain->BaseURL, brain.url());
  EXPECT_EQ(session.Brain->Tokens, session.Tokens);
  EXPECT_EQ(issuer.discoveryRequests(), 1);

  // The first request refreshes the due token; the record the session holds sees it.
  auto list = session.Brain->ListConversations(Context::Background());
  ASSERT_TRUE(list) << list.error().text();
  ASSERT_EQ(brain.requests().size(), 1u);
  EXPECT_EQ(brain.requests()[0].header1("Authorization"), "Bearer " + session.Config->AccessToken);
  EXPECT_NE(session.Config->AccessToken, "at-0");
  EXPECT_EQ(usersession::LoadFrom(tmp / "config.json")->AccessToken, session.Config->AccessToken);
}

TEST_F(LoadTest, DefaultBrainURLWhenTheFileNamesNone) {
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
