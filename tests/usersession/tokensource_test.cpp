#include "usersession/tokensource.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/context.hpp"
#include "support/fake_issuer.hpp"
#include "usersession/discovery.hpp"
#include "support/scratch.hpp"

namespace velk::usersession {
namespace {

using std::chrono::seconds;
using velk::testing::FakeIssuer;
using velk::testing::TempDir;

Time in(std::chrono::seconds d) { return Time::Now().add(d); }

// Identity and modification time of a file: a save replaces the inode.
struct Stamp {
  ino_t ino = 0;
  timespec mtim{};
  bool operator==(const Stamp& o) const {
    return ino == o.ino && mtim.tv_sec == o.mtim.tv_sec && mtim.tv_nsec == o.mtim.tv_nsec;
  }
};
Stamp stampOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return {st.st_ino, st.st_mtim};
}

class TokenSourceTest : public ::testing::Test {
 protected:
  void writeSession(const std::string& at, const std::string& rt, Time expiry) {
    Config c;
    c.NATSURL = "nats://bus.example:4222";
    c.Issuer = issuer.url();
    c.ClientID = issuer.clientID;
    c.AccessToken = at;
    c.RefreshToken = rt;
    c.Expiry = expiry;
    c.UserID = "u-1";
    ASSERT_TRUE(SaveTo(path, c));
  }
  void open(Context ctx = Context::Background()) {
    auto c = LoadFrom(path);
    ASSERT_TRUE(c) << c.error().text();
    cfg = std::make_shared<Config>(*c);
    oauth2::Endpoint ep;
    ep.TokenURL = issuerURL.value_or(issuer.tokenURL());
    src = NewFileTokenSource(std::move(ctx), path, cfg, ep);
  }

  FakeIssuer issuer;
  std::optional<std::string> issuerURL;  // another issuer's token endpoint, when set
  TempDir tmp;
  std::string path = tmp / "config.json";
  std::shared_ptr<Config> cfg;
  std::shared_ptr<FileTokenSource> src;
};

TEST_F(TokenSourceTest, ExpiryDecidesWhetherToRefresh) {
  struct Case {
    const char* name;
    std::optional<seconds> expiresIn;  // nullopt: zero expiry
    bool wantRefresh;
  };
  const Case cases[] = {
      {"11 s ahead", seconds(11), false},
      {"9 s ahead", seconds(9), true},
      {"long expired", seconds(-3600), true},
      {"no expiry", std::nullopt, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string rt = "rt-case-" + std::to_string(n++);
    issuer.acceptRefreshToken(rt);
    writeSession("at-stored", rt, c.expiresIn ? in(*c.expiresIn) : Time());
    open();
    Stamp before = stampOf(path);
    int requests = issuer.tokenRequests();

    auto t = src->Token();
    ASSERT_TRUE(t) << t.error().text();
    if (c.wantRefresh) {
      EXPECT_EQ(issuer.tokenRequests(), requests + 1);
      EXPECT_NE(t->AccessToken, "at-stored");
      EXPECT_NE(stampOf(path), before);
    } else {
      EXPECT_EQ(issuer.tokenRequests(), requests);
      EXPECT_EQ(t->AccessToken, "at-stored");
      EXPECT_EQ(t->TokenType, "Bearer");
      EXPECT_EQ(stampOf(path), before);  // nothing written
    }
  }
}

TEST_F(TokenSourceTest, RefreshedTokensGoToMemoryAndFile) {
  issuer.acceptRefreshToken("rt-0");
  writeSession("at-0", "rt-0", in(seconds(-1)));
  open();
  auto t = src->Token();
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(cfg->AccessToken, t->AccessToken);
  EXPECT_NE(cfg->RefreshToken, "rt-0");

  auto onDisk = LoadFrom(path);
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(onDisk->AccessToken, t->AccessToken);
  EXPECT_EQ(onDisk->RefreshToken, cfg->RefreshToken);
  EXPECT_GT(onDisk->Expiry, in(seconds(3500)));
  EXPECT_LT(onDisk->Expiry, in(seconds(3700)));
  EXPECT_EQ(onDisk->NATSURL, "nats://bus.example:4222");
  // The default applied at load is part of the record that is written back.
  EXPECT_NE(velk::testing::readFile(path).find("\"brain_url\": \"" + kDefaultBrainURL + "\""), std::string::npos);
  EXPECT_EQ(velk::testing::modeOf(path), 0600u);
  EXPECT_TRUE(velk::testing::entriesWithPrefix(tmp.path(), "config.json.tmp-").empty());

  // Fresh now: served without another request.
  auto again = src->Token();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->AccessToken, t->AccessToken);
  EXPECT_EQ(issuer.tokenRequests(), 1);
}

TEST_F(TokenSourceTest, ReplyWithoutRefreshTokenKeepsTheOldOne) {
  issuer.rotate = false;
  issuer.omitRefreshToken = true;
  issuer.acceptRefreshToken("rt-0");
  writeSession("at-0", "rt-0", in(seconds(-1)));
  open();
  ASSERT_TRUE(src->Token());
  EXPECT_EQ(LoadFrom(path)->RefreshToken, "rt-0");
  EXPECT_EQ(cfg->RefreshToken, "rt-0");
}

TEST_F(TokenSourceTest, UsesTokensAnotherWriterStored) {
  writeSession("at-0", "rt-0", in(seconds(3600)));
  open();
  ASSERT_EQ(src->Token()->AccessToken, "at-0");
  writeSession("at-other", "rt-other", in(seconds(3600)));
  auto t = src->Token();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->AccessToken, "at-other");
  EXPECT_EQ(cfg->RefreshToken, "rt-other");
  EXPECT_EQ(issuer.tokenRequests(), 0);

  // A file that turned into garbage is ignored; the tokens in memory stay.
  velk::testing::writeFile(path, "garbage");
  t = src->Token();
  ASSERT_TRUE(t) << t.error().text();
  EXPECT_EQ(t->AccessToken, "at-other");
}

TEST_F(TokenSourceTest, RetriesOnceWithTheRefreshTokenAnotherProcessRotatedIn) {
  issuer.acceptRefreshToken("rt-new");
  writeSession("at-0", "rt-0", in(seconds(-1)));
  open();
  bool first = true;
  issuer.setTokenHook([&](const FakeIssuer::TokenRequest&) {
    if (std::exchange(first, false)) writeSession("at-x", "rt-new", in(seconds(-1)));
  });
  auto t = src->Token();
  ASSERT_TRUE(t) << t.error().text();
  std::vector<std::string> sent;
  for (const auto& r : issuer.tokenLog()) sent.push_back(r.form.at("refresh_token"));
  // The refused grant is not asked again in the other authentication style.
  EXPECT_EQ(sent, (std::vector<std::string>{"rt-0", "rt-new"}));
  EXPECT_EQ(LoadFrom(path)->AccessToken, t->AccessToken);
}

TEST_F(TokenSourceTest, RejectedRefreshTokenMeansSessionExpiredUntilSignedInAgain) {
  writeSession("at-0", "rt-0", in(seconds(-1)));
  open();
  std::vector<bool> heard;  // the listener runs on the caller's thread: this one
  src->onExpiryChange([&](bool expired) { heard.push_back(expired); });
  Stamp before = stampOf(path);
  for (int call = 0; call < 2; ++call) {
    auto t = src->Token();
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().text(), "session expired; re-authentication required");
    EXPECT_TRUE(is(t.error(), ErrSessionExpired));
  }
  // The first call asks once and once more after a reload; the refused grant is not
  // asked again in the other authentication style, nor by the second call.
  EXPECT_EQ(issuer.tokenRequests(), 2);
  EXPECT_TRUE(src->expired());
  EXPECT_EQ(heard, std::vector<bool>{true});
  EXPECT_EQ(cfg->AccessToken, "at-0");
  EXPECT_EQ(cfg->RefreshToken, "rt-0");
  EXPECT_EQ(stampOf(path), before);

  auto forced = src->ForceRefresh();
  ASSERT_FALSE(forced);
  EXPECT_TRUE(is(forced.error(), ErrSessionExpired));
  auto renewed = src->Renew(Context::Background(), "at-0");
  ASSERT_FALSE(renewed);
  EXPECT_TRUE(is(renewed.error(), ErrSessionExpired));
  EXPECT_EQ(issuer.tokenRequests(), 2);

  // "velk login" writes a new session; the running source picks it up, no refresh needed.
  writeSession("at-login", "rt-login", in(seconds(3600)));
  auto t = src->Token();
  ASSERT_TRUE(t);
  EXPECT_EQ(t->AccessToken, "at-login");
  EXPECT_FALSE(src->expired());
  EXPECT_EQ(heard, (std::vector<bool>{true, false}));
  EXPECT_EQ(issuer.tokenRequests(), 2);
}

// A refresh token revoked, expired or reused elsewhere: whatever the issuer says about
// the grant, and in whichever authentication style it says it, the session expired.
TEST_F(TokenSourceTest, EveryRefusedGrantIsAnExpiredSession) {
  using Reply = FakeIssuer::Reply;
  const Reply grant{400, "application/json", R"({"error":"invalid_grant","error_description":"grant request is invalid"})"};
  const Reply secret{400, "application/json",
                     R"({"error":"invalid_request","error_description":"client_secret must be provided in the Authorization header"})"};
  nlohmann::json longBody{{"error", "invalid_grant"}, {"error_description", std::string(10 * 1024, 'x')}};
  const Reply longGrant{400, "application/json", longBody.dump()};
  struct Case {
    const char* name;
    std::optional<Reply> basic, form;  // absent: the issuer's own answer
    bool learnForm;                    // a first refresh taught the client the form style
  } cases[] = {
      {"revoked, Basic", grant, std::nullopt, false},
      {"revoked, the form after Basic was refused", secret, grant, false},
      {"revoked, the form learned", secret, std::nullopt, true},
      {"a 10 KB description", longGrant, std::nullopt, false},
      {"reused (rotated away)", std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIssuer own;
    own.acceptRefreshToken("rt-0");
    issuerURL = own.tokenURL();
    writeSession("at-0", "rt-0", in(seconds(-1)));
    open();
    if (c.learnForm) {
      own.setTokenReplies([&](const FakeIssuer::TokenRequest& r) -> std::optional<Reply> {
        if (!r.authorization.empty()) return secret;
        return std::nullopt;
      });
      ASSERT_TRUE(src->Token());
      own.revokeAll();
      auto due = *cfg;
      due.Expiry = in(seconds(-1));
      ASSERT_TRUE(SaveTo(path, due));
    } else if (c.basic || c.form) {
      own.setTokenReplies([&](const FakeIssuer::TokenRequest& r) -> std::optional<Reply> {
        return r.authorization.empty() ? c.form : c.basic;
      });
    } else {
      ASSERT_TRUE(src->ForceRefresh());  // rotates rt-0 away...
      auto c2 = *cfg;
      c2.RefreshToken = "rt-0";          // ...and someone presents it again
      c2.Expiry = in(seconds(-1));
      ASSERT_TRUE(SaveTo(path, c2));
    }
    auto t = src->Token();
    ASSERT_FALSE(t);
    EXPECT_EQ(t.error().text(), "session expired; re-authentication required");
    EXPECT_TRUE(src->expired());
  }
}

TEST_F(TokenSourceTest, ErrorDescriptionNamingRefreshTokenCountsAsInvalidGrant) {
  issuer.acceptRefreshToken("rt-0");
  issuer.setTokenReply(FakeIssuer::Reply{
      400, "application/json", R"({"error":"invalid_request","error_description":"RefreshToken has been revoked"})"});
  writeSession("at-0", "rt-0", in(seconds(-1)));
  open();
  auto t = src->Token();
  ASSERT_FALSE(t);
  EXPECT_TRUE(is(t.error(), ErrSessionExpired));
}

TEST(IsInvalidGrant, Classification) {
  auto retrieve = [](std::string code, std::string description, std::string body) {
    oauth2::RetrieveError p;
    p.Status = 400;
    p.ErrorCode = std::move(code);
    p.ErrorDescription = std::move(description);
    p.Body = std::move(body);
    return Error::WithPayload("oauth2: token endpoint error", p);
  };
  struct Case {
    const char* name;
    Error err;
    bool want;
  };
  const Case cases[] = {
      {"invalid_grant", retrieve("invalid_grant", "", ""), true},
      {"wrapped invalid_grant", wrap("refresh", retrieve("invalid_grant", "", "")), true},
      {"description names RefreshToken", retrieve("invalid_request", "RefreshToken expired", ""), true},
      {"body names RefreshToken", retrieve("", "", R"({"message":"bad RefreshToken"})"), true},
      {"case matters", retrieve("invalid_request", "refreshtoken expired", "refresh token"), false},
      {"other code", retrieve("invalid_client", "", ""), false},
      {"not a token endpoint error", Error("invalid_grant RefreshToken"), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isInvalidGrant(c.err), c.want) << c.name;
}

TEST_F(TokenSourceTest, DueTokenWithoutRefreshToken) {
  writeSession("at-0", "", in(seconds(-1)));
  open();
  auto t = src->Token();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), "oauth2: token expired and refresh token is not set");
  EXPECT_FALSE(is(t.error(), ErrSessionExpired));
  auto forced = src->ForceRefresh();
  ASSERT_FALSE(forced);
  EXPECT_TRUE(is(forced.error(), ErrSessionExpired));
  EXPECT_EQ(issuer.tokenRequests(), 0);
}

TEST_F(TokenSourceTest, FailingTokenEndpointKeepsTheStoredTokens) {
  issuer.acceptRefreshToken("rt-0");
  issuer.setTokenReply(FakeIssuer::Reply{502, "text/html", "<html><body>Bad gateway</body></html>"});
  writeSession("at-0", "rt-0", in(seconds(-1)));
  open();
  Stamp before = stampOf(path);
  auto t = src->Token();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), "oauth2: cannot fetch token: 502 Bad Gateway; response: <html><body>Bad gateway</body></html>");
  const auto* re = as<oauth2::RetrieveError>(t.error());
  ASSERT_NE(re, nullptr);
  EXPECT_EQ(re->Status, 502);
  EXPECT_FALSE(is(t.error(), ErrSessionExpired));
  EXPECT_EQ(cfg->AccessToken, "at-0");
  EXPECT_EQ(cfg->RefreshToken, "rt-0");
  EXPECT_EQ(stampOf(path), before);
}

TEST_F(TokenSourceTest, SlowIssuerEndsWithTheSourceContext) {
  issuer.acceptRefreshToken("rt-0");
  issuer.setDelay(seconds(20));
  writeSession("at-0", "rt-0", in(seconds(-1)));
  open(velk::testing::testContext(std::chrono::milliseconds(300)));
  auto start = std::chrono::steady_clock::now();
  auto t = src->Token();
  ASSERT_FALSE(t);
  EXPECT_LT(std::chrono::steady_clock::now() - start, seconds(5));
  EXPECT_TRUE(is(t.error(), ErrDeadlineExceeded)) << t.error().text();
  EXPECT_EQ(cfg->RefreshToken, "rt-0");
}

// A caller's own limit ends each wait a due token can bring: another caller's refresh
// in this process, a peer process holding the lock, and the issuer itself.
TEST_F(TokenSourceTest, CallerContextEndsEveryWait) {
  enum class Holder { Issuer, OtherCaller, PeerProcess };
  struct Case {
    const char* name;
    Holder holder;
    int maxTokenRequests;  // the hung one at most: no retry after the limit
  };
  const Case cases[] = {
      {"hung issuer", Holder::Issuer, 1},
      {"other caller refreshing", Holder::OtherCaller, 1},  // the other caller's
      {"peer process holds the lock", Holder::PeerProcess, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeIssuer hung;
    hung.acceptRefreshToken("rt-0");
    hung.setDelay(seconds(60));
    issuerURL = hung.tokenURL();
    writeSession("at-0", "rt-0", in(seconds(-1)));
    auto [sourceCtx, endSource] = Context::WithCancel(Context::Background());
    open(sourceCtx);

    std::jthread other;
    int peerFd = -1;
    if (c.holder == Holder::OtherCaller) {
      other = std::jthread([src = src] { (void)src->Token(); });
      ASSERT_TRUE(velk::testing::eventually([&] { return hung.tokenRequests() == 1; }));
    } else if (c.holder == Holder::PeerProcess) {
      peerFd = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(peerFd, 0);
      // flock locks are per open file description, so this one stands for another process.
      ASSERT_EQ(::flock(peerFd, LOCK_EX), 0);
    }

    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(300));
    auto start = std::chrono::steady_clock::now();
    auto t = src->Token(ctx);
    auto took = std::chrono::steady_clock::now() - start;
    cancel();
    ASSERT_FALSE(t);
    EXPECT_TRUE(is(t.error(), ErrDeadlineExceeded)) << t.error().text();
    EXPECT_LT(took, seconds(10));  // not the refresh time-out or the peer lock's
    EXPECT_FALSE(sourceCtx.done());
    EXPECT_EQ(cfg->RefreshToken, "rt-0");

    endSource();  // the other caller's refresh ends with the source
    other = {};
    if (peerFd >= 0) ::close(peerFd);
    EXPECT_LE(hung.tokenRequests(), c.maxTokenRequests);
  }
  issuerURL.reset();
}

TEST_F(TokenSourceTest, FailedWriteKeepsTheNewTokensUntilTheyAreSaved) {
  std::string dir = tmp / "velk";
  path = dir + "/config.json";
  issuer.acceptRefreshToken("rt-0");
  writeSession("at-0", "rt-0", in(seconds(-1)));
  open();
  // The directory goes away and a file takes its name: the save after the refresh fails.
  ASSERT_EQ(::rename(dir.c_str(), (tmp / "aside").c_str()), 0);
  velk::testing::writeFile(dir, "in the way");
  auto t = src->Token();
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().text(), "mkdir " + dir + ": not a directory");
  std::string rotated = cfg->RefreshToken;
  EXPECT_NE(rotated, "rt-0");  // memory has the new tokens

  // The file is back with the old tokens, whose refresh token the issuer rotated away:
  // taking them would end the session. The next call saves what memory holds instead.
  ASSERT_EQ(::unlink(dir.c_str()), 0);
  ASSERT_EQ(::rename((tmp / "aside").c_str(), dir.c_str()), 0);
  auto next = src->Token();
  ASSERT_TRUE(next) << next.error().text();
  EXPECT_EQ(next->AccessToken, cfg->AccessToken);
  EXPECT_EQ(issuer.tokenRequests(), 1);
  EXPECT_EQ(LoadFrom(path)->RefreshToken, rotated);
}

TEST_F(TokenSourceTest, ForceRefreshRefreshesAValidToken) {
  issuer.acceptRefreshToken("rt-0");
  writeSession("at-0", "rt-0", in(seconds(3600)));
  open();
  ASSERT_TRUE(src->ForceRefresh());
  EXPECT_EQ(issuer.refreshes(), 1);
  EXPECT_NE(LoadFrom(path)->AccessToken, "at-0");
}

// A refused token is renewed once, however many calls it failed: those that find
// another token held by then (refreshed here or by another process) use that one.
TEST_F(TokenSourceTest, RenewRefreshesOnlyTheTokenStillHeld) {
  issuer.acceptRefreshToken("rt-0");
  writeSession("at-0", "rt-0", in(seconds(3600)));
  open();
  ASSERT_TRUE(src->Renew(Context::Background(), "at-0"));
  EXPECT_EQ(issuer.refreshes(), 1);
  auto renewed = src->Token();
  ASSERT_TRUE(renewed);
  EXPECT_NE(renewed->AccessToken, "at-0");
  ASSERT_TRUE(src->Renew(Context::Background(), "at-0")) << "a second caller refused the old token";
  EXPECT_EQ(issuer.refreshes(), 1);
  EXPECT_EQ(src->Token()->AccessToken, renewed->AccessToken);
}

TEST_F(TokenSourceTest, ConcurrentCallersShareOneRefresh) {
  issuer.acceptRefreshToken("rt-0");
  issuer.setDelay(std::chrono::milliseconds(100));
  writeSession("at-0", "rt-0", in(seconds(-1)));
  open();
  std::vector<std::string> got(8);
  {
    std::vector<std::jthread> callers;
    for (auto& g : got) {
      callers.emplace_back([&] {
        auto t = src->Token();
        g = t ? t->AccessToken : t.error().text();
      });
    }
  }
  EXPECT_EQ(issuer.refreshes(), 1);
  for (const auto& g : got) EXPECT_EQ(g, got.front());
  EXPECT_NE(got.front(), "at-0");
}

// Two processes share one session file and one rotating refresh token. Each runs the
// child below; the lifetime the issuer gives makes every token due about once a second.
constexpr const char* kChildPath = "VELK_TEST_TOKEN_CHILD_PATH";
constexpr const char* kChildTokenURL = "VELK_TEST_TOKEN_CHILD_URL";

TEST(TokenSourceChild, CallsTokenUntilTheDeadline) {
  const char* p = std::getenv(kChildPath);
  if (p == nullptr) GTEST_SKIP() << "runs only as the child of TwoProcessesShareOneSession";
  std::string path = p;
  auto c = LoadFrom(path);
  ASSERT_TRUE(c) << c.error().text();
  auto cfg = std::make_shared<Config>(*c);
  oauth2::Endpoint ep;
  ep.TokenURL = std::getenv(kChildTokenURL);
  auto src = NewFileTokenSource(Context::Background(), path, cfg, ep);
  auto end = std::chrono::steady_clock::now() + seconds(4);
  while (std::chrono::steady_clock::now() < end) {
    auto t = src->Token();
    ASSERT_TRUE(t) << t.error().text();
    ASSERT_TRUE(LoadFrom(path)) << "the session file must always be whole";
    ASSERT_EQ(velk::testing::modeOf(path), 0600u);
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
}

TEST_F(TokenSourceTest, TwoProcessesShareOneSession) {
  issuer.expiresIn = 11;  // valid for one second, then due
  issuer.acceptRefreshToken("rt-0");
  writeSession("at-0", "rt-0", in(seconds(-1)));

  std::vector<pid_t> children;
  for (int i = 0; i < 2; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setenv(kChildPath, path.c_str(), 1);
      ::setenv(kChildTokenURL, issuer.tokenURL().c_str(), 1);
      ::execl("/proc/self/exe", "usersession_test", "--gtest_filter=TokenSourceChild.*", "--gtest_brief=1",
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }
  EXPECT_GE(issuer.refreshes(), 3);
  // Both processes take the peer lock around a refresh, so neither ever presents a
  // refresh token the other has already rotated away.
  EXPECT_EQ(issuer.staleRefreshTokens(), 0);
  auto last = LoadFrom(path);
  ASSERT_TRUE(last);
  EXPECT_EQ(velk::testing::modeOf(path), 0600u);
}

}  // namespace
}  // namespace velk::usersession
