// Input publication keeps its 5-second limit even when the token it carries is due and
// cannot be had in time.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "app_fixture.hpp"

namespace velk::app {
namespace {

using namespace std::chrono_literals;
using testing::AppWorld;
using testing::NatsServer;

// The token is due, and the refresh that would renew it waits on a peer process's
// lock (about 65 s) or on an issuer that never answers (30 s): the turn fails within
// the publication limit, with the token error, and nothing is published.
TEST(PublishLimit, DueTokenThatCannotBeRenewedFailsTheTurnWithinTheLimit) {
  enum class Hang { Issuer, PeerLock };
  struct Case {
    const char* name;
    Hang hang;
  };
  const Case cases[] = {
      {"issuer never answers", Hang::Issuer},
      {"another process holds the session lock", Hang::PeerLock},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppWorld w;
    w.writeRunningSession();
    w.start();
    w.issuer.setDelay(120s);
    w.writeSession(NatsServer::Shared().url(), Time::Now().add(-1s));  // the stored token is due now
    int peer = -1;
    if (c.hang == Hang::PeerLock) {
      // flock locks belong to an open file description: this one stands for another process.
      peer = ::open(w.dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ASSERT_GE(peer, 0);
      ASSERT_EQ(::flock(peer, LOCK_EX), 0);
    }

    auto start = std::chrono::steady_clock::now();
    auto st = w.app->SendTurn("c-due", "hi", false);
    auto took = std::chrono::steady_clock::now() - start;
    if (peer >= 0) ::close(peer);

    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text().rfind("acquire bearer token: ", 0), 0u) << st.error().text();
    EXPECT_TRUE(is(st.error(), ErrDeadlineExceeded));
    EXPECT_LT(took, 20s);  // the publication limit, not the refresh's 30 s or the lock's 65 s
    EXPECT_FALSE(w.lastInput("c-due"));
  }
}

}  // namespace
}  // namespace velk::app
