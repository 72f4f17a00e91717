// Sign-in while the window runs: a refused sign-in says so, the session file written
// again by the sibling tool signs the window in again (or another user in), and an
// activity channel that could not be minted at start is minted once the service answers.

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "app_fixture.hpp"
#include "config/watch.hpp"

namespace velk::app {
namespace {

using namespace std::chrono_literals;
using testing::AppTest;
using testing::eventually;
using testing::Json;
using testing::Reply;

constexpr const char* kExpired = "acquire bearer token: session expired; re-authentication required";

std::vector<Json> sessionEvents(const testing::FakeHost& host) {
  std::vector<Json> found;
  for (auto& e : host.events()) {
    if (e.name == "velk:session") found.push_back(e.payload);
  }
  return found;
}

/// The session file's record for `world`'s peers, as "velk login" writes it.
usersession::Config record(const testing::AppWorld& world, const std::string& natsURL) {
  usersession::Config c;
  c.BrainURL = world.brain.url();
  c.NATSURL = natsURL;
  c.Issuer = world.issuer.url();
  c.ClientID = world.issuer.clientID;
  c.AccessToken = testing::kAccessToken;
  c.RefreshToken = testing::kRefreshToken;
  c.Expiry = Time::Now().add(1h);
  c.UserID = world.user;
  return c;
}

struct SignInTest : AppTest {
  void SetUp() override { w.brain.reply("GET", "/api/conversations", Reply::JSON(R"({"conversations":[]})")); }
  Json session() { return page->call("GetSession")["value"]; }
  /// The record "velk login" writes: tokens the issuer knows, for `user`.
  usersession::Config signedIn(const std::string& user, const std::string& at, const std::string& rt) {
    auto c = *usersession::LoadFrom(w.dir / "config.json");
    c.UserID = user;
    c.AccessToken = at;
    c.RefreshToken = rt;
    c.Expiry = Time::Now().add(1h);
    return c;
  }
};

// The issuer no longer knows the refresh token: every call and the page say the session
// expired, without a network fault and without asking the issuer again and again; the
// file written again by a new sign-in works at once, without a refresh.
TEST_F(SignInTest, ExpiredSessionUntilSignedInAgain) {
  w.writeRunningSession();
  w.start();
  ASSERT_EQ(page->error("GetConversations"), "");
  auto c = *usersession::LoadFrom(w.dir / "config.json");
  c.Expiry = Time::Now().add(-1s);  // due, and its refresh token unknown to the issuer
  ASSERT_TRUE(usersession::SaveTo(w.dir / "config.json", c));

  EXPECT_EQ(page->error("GetConversations"), kExpired);
  int asked = w.issuer.tokenRequests();
  EXPECT_EQ(asked, 2) << "once, and once more after a reload; never in the other style";
  EXPECT_EQ(page->error("GetConversations"), kExpired);
  EXPECT_EQ(page->error("SendTurn", {"c1", "hi", false}), kExpired);
  EXPECT_EQ(w.issuer.tokenRequests(), asked);
  ASSERT_TRUE(eventually([&] { return !sessionEvents(*w.host).empty() && sessionEvents(*w.host).back()["session_expired"] == true; }));
  EXPECT_EQ(session()["signed_in"], true);
  EXPECT_EQ(session()["session_expired"], true);
  Json links = page->call("GetConnection")["value"];
  EXPECT_EQ(links["brain_down"], false);
  EXPECT_EQ(links["sign_in_down"], false);
  EXPECT_EQ(links["bus_down"], false);

  w.issuer.acceptRefreshToken("rt-login");
  ASSERT_TRUE(usersession::SaveTo(w.dir / "config.json", signedIn(w.user, "at-login", "rt-login")));
  ASSERT_TRUE(eventually([&] { return sessionEvents(*w.host).back()["session_expired"] == false; }, 10s));
  EXPECT_EQ(page->error("GetConversations"), "");
  EXPECT_EQ(w.brain.last().header1("Authorization"), "Bearer at-login");
  EXPECT_EQ(w.issuer.tokenRequests(), asked) << "the new sign-in needed no refresh";
}

// Another user's sign-in: the window lets the first user go (the page hears "not
// signed in"), then signs the new one in, with a relay on the new user's subjects; the
// first user's open conversations are not carried over.
TEST_F(SignInTest, AnotherUserSignsIn) {
  w.writeRunningSession();
  w.start();
  scriptHistory("c1");
  ASSERT_EQ(page->error("OpenConversation", {"c1"}), "");
  const std::string first = w.user;
  const std::string originBefore = session()["origin_id"];

  const std::string second = testing::uniqueName("u");
  ASSERT_TRUE(usersession::SaveTo(w.dir / "config.json", signedIn(second, "at-b", "rt-b")));
  ASSERT_TRUE(eventually([&] { return sessionEvents(*w.host).back()["user_id"] == second; }, 10s));
  EXPECT_EQ(session()["user_id"], second);
  auto events = sessionEvents(*w.host);
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], Json::parse(R"({"signed_in":false})"));
  EXPECT_EQ(events.back()["user_id"], second);
  EXPECT_NE(session()["origin_id"], originBefore);
  EXPECT_EQ(linesWith("velk-zuzo: session file: signed in as another user; reloading"), 1);

  // The new user's inputs go out on the new user's subjects, with the new token.
  w.user = second;
  ASSERT_TRUE(eventually([&] { return page->error("SendTurn", {"c2", "hello", false}).empty(); }, 10s));
  auto in = w.lastInput("c2");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->authorization, "Bearer at-b");
  EXPECT_EQ(in->envelope["activity_channel_id"], "ch-app");
  w.user = first;
  EXPECT_FALSE(w.lastInput("c2"));
}

// Nobody was signed in when the window opened: the first sign-in, written by a tool
// that renames a finished file into place or by an editor that writes it in place in
// parts, signs the window in.
TEST_F(SignInTest, SignedInAfterStart) {
  for (bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "written in place" : "renamed into place");
    testing::AppWorld world;
    world.brain.reply("GET", "/api/conversations", Reply::JSON(R"({"conversations":[]})"));
    testing::Page p(*world.app);
    world.start();
    ASSERT_EQ(p.call("GetSession")["value"]["signed_in"], false);
    world.agent = testing::connectTestBus();
    usersession::Config c = record(world, testing::NatsServer::Shared().url());
    if (inPlace) {
      std::string bytes = usersession::encode(c);
      std::ofstream out(world.dir / "config.json", std::ios::binary);
      out << bytes.substr(0, bytes.size() / 2) << std::flush;
      // Long enough for the watch to read the half and find it does not parse.
      std::this_thread::sleep_for(4 * config::kSessionFileSettle);
      out << bytes.substr(bytes.size() / 2) << std::flush;
    } else {
      ASSERT_TRUE(usersession::SaveTo(world.dir / "config.json", c));
    }
    ASSERT_TRUE(eventually([&] { return p.call("GetSession")["value"]["signed_in"] == true; }, 10s));
    EXPECT_EQ(p.error("GetConversations"), "");
  }
}

// The brain service does not answer at start: the activity channel cannot be minted, and
// a turn says so; once the service answers, the channel is minted without a restart and
// turns go out carrying it.
TEST_F(SignInTest, ActivityChannelMintedOnceTheServiceAnswers) {
  const int port = testing::FreeLoopbackPort();
  w.agent = testing::connectTestBus();
  usersession::Config c = record(w, testing::NatsServer::Shared().url());
  c.BrainURL = strfmt("http://127.0.0.1:%d", port);
  ASSERT_TRUE(usersession::SaveTo(w.dir / "config.json", c));
  w.start();
  EXPECT_EQ(linesWith("velk-zuzo: mint activity channel: "), 1);
  EXPECT_EQ(page->error("SendTurn", {"c1", "hi", false}), "no activity channel — restart velk-zuzo");

  testing::FakeBrain back(port);
  back.reply("POST", "/api/activity-channels",
             Reply::JSON(R"({"activity_channel_id":"ch-late","registered_at":"2026-01-01T00:00:00Z"})"));
  ASSERT_TRUE(eventually([&] { return page->error("SendTurn", {"c1", "hi", false}).empty(); },
                         3 * Connection::kProbeEvery));
  EXPECT_EQ(linesWith("velk-zuzo: activity channel minted"), 1);
  auto in = w.lastInput("c1");
  ASSERT_TRUE(in);
  EXPECT_EQ(in->envelope["activity_channel_id"], "ch-late");
}

}  // namespace
}  // namespace velk::app
