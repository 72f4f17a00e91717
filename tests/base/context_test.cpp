/*
 * Tests how a Context ends and what it reports when it does. Cancelling a parent reaches every
 * child, a deadline wakes sleepers and runs callbacks, and a child made with WithCancelEither
 * follows whichever of its two sources ends first. Each case keeps the cancel functions and onDone
 * registrations alive for as long as it needs them, because resetting a registration removes its
 * callback. The last test passes values through a Handoff: a taker receives a value, and a taker
 * whose context has ended refuses the value, which goes back to the producer.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/context.hpp"
#include "base/handoff.hpp"
#include "support/scratch.hpp"

namespace velk {
namespace {

using namespace std::chrono_literals;

// Background has no deadline and never ends, so sleepFor waits out its full duration and returns
// false; a true result always means the context ended during the sleep.
TEST(Context, BackgroundNeverEnds) {
  auto bg = Context::Background();
  EXPECT_FALSE(bg.done());
  EXPECT_FALSE(bg.deadline().has_value());
  EXPECT_FALSE(bg.sleepFor(1ms));
}

TEST(Context, CancelEndsChildrenWithCanceled) {
  // The child is made with a one-hour timeout, so only the parent's cancel can end it within this
  // test.
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  auto [child, cancelChild] = Context::WithTimeout(parent, 1h);
  std::atomic<bool> called = false;
  // reg is held to the end of the test; resetting or dropping it would unregister the callback
  // before cancel runs.
  auto reg = child.onDone([&] { called = true; });
  cancel();
  cancel();  // twice is harmless
  ASSERT_TRUE(child.done());
  // The child gets the same cancel error as the parent, not a deadline error.
  EXPECT_EQ(child.err()->text(), "context canceled");
  EXPECT_TRUE(is(*parent.err(), ErrCanceled));
  EXPECT_TRUE(called);
}

TEST(Context, DeadlineFiresCallbacksAndWakesWaits) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 30ms);
  std::atomic<bool> called = false;
  auto reg = ctx.onDone([&] { called = true; });
  // The 30 ms deadline ends the sleep long before 10 s, so sleepFor returns true at about 30 ms.
  EXPECT_TRUE(ctx.sleepFor(10s));  // wakes at the deadline, not after 10 s
  EXPECT_EQ(ctx.err()->text(), "context deadline exceeded");
  // The timer thread runs the callbacks; the waker above may have been first.
  EXPECT_TRUE(testing::eventually([&] { return called.load(); }));
}

TEST(Context, ChildKeepsEarlierParentDeadline) {
  auto [parent, c1] = Context::WithTimeout(Context::Background(), 1s);
  // The child asks for 1 h, but the parent's 1 s comes first, so the child's deadline equals the
  // parent's.
  auto [child, c2] = Context::WithTimeout(parent, 1h);
  EXPECT_EQ(child.deadline(), parent.deadline());
}

TEST(Context, CancelWakesSleeperOnAnotherThread) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread t([&] {
    // The delay lets the main thread enter sleepFor before cancel runs, so the cancel has to wake
    // a sleep that is already waiting.
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  EXPECT_TRUE(ctx.sleepFor(10s));
  t.join();
}

// A call bounded by its caller and by the object serving it ends with whichever
// ends first, and with that one's error; ending the call ends neither.
TEST(Context, WithCancelEitherEndsWithTheFirstOfBoth) {
  // otherByDeadline makes the second source a 20 ms timeout instead of a manual cancel, and
  // endParent decides which source is cancelled; with a deadline and no endParent, nothing is
  // cancelled and the timeout ends ctx.
  struct Case {
    const char* name;
    bool otherByDeadline;
    bool endParent;
    Error want;
  };
  const Case cases[] = {
      {"other's deadline", true, false, ErrDeadlineExceeded},
      {"other cancelled", false, false, ErrCanceled},
      {"parent cancelled", false, true, ErrCanceled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [parent, cancelParent] = Context::WithCancel(Context::Background());
    auto [other, cancelOther] = c.otherByDeadline ? Context::WithTimeout(Context::Background(), 20ms)
                                                   : Context::WithCancel(Context::Background());
    auto [ctx, cancel] = Context::WithCancelEither(parent, other);
    // The parent has no deadline, so the combined context reports the other source's deadline.
    if (c.otherByDeadline) EXPECT_EQ(ctx.deadline(), other.deadline());
    if (c.endParent) {
      cancelParent();
    } else if (!c.otherByDeadline) {
      cancelOther();
    }
    EXPECT_TRUE(ctx.sleepFor(10s));
    ASSERT_TRUE(ctx.err());
    EXPECT_TRUE(is(*ctx.err(), c.want)) << ctx.err()->text();
    // Both sources are cancelled after each case so nothing from one case is still running in the
    // next; a repeated cancel has no effect.
    cancelParent();
    cancelOther();
  }
  auto [parent, cancelParent] = Context::WithCancel(Context::Background());
  auto [other, cancelOther] = Context::WithCancel(Context::Background());
  auto [ctx, cancel] = Context::WithCancelEither(parent, other);
  // Cancelling the combined context ends only that context and neither of its sources.
  cancel();
  EXPECT_TRUE(ctx.done());
  EXPECT_FALSE(parent.done());
  EXPECT_FALSE(other.done());
}

// A wait on the caller's own condition ends with whichever comes first: the
// condition, a cancel, the deadline, or a context that had ended before the wait.
TEST(Context, WaitUntilEndsWithTheConditionOrTheContext) {
  enum class Ender { Condition, Cancel, Deadline, AlreadyEnded };
  struct Case {
    const char* name;
    Ender ender;
    bool want;
  };
  const Case cases[] = {
      {"condition", Ender::Condition, true},
      {"cancel", Ender::Cancel, false},
      {"deadline", Ender::Deadline, false},
      {"already ended", Ender::AlreadyEnded, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ctx, cancel] = c.ender == Ender::Deadline ? Context::WithTimeout(Context::Background(), 20ms)
                                                      : Context::WithCancel(Context::Background());
    // This cancel happens before the wait, so waitUntil must see the context has already ended
    // instead of blocking.
    if (c.ender == Ender::AlreadyEnded) cancel();
    std::mutex mu;  // guards flag
    std::condition_variable cv;
    bool flag = false;
    // The std::jthread joins when it goes out of scope at the end of each iteration, so the ender
    // thread has finished before the next case begins; in the Deadline and AlreadyEnded cases it
    // does nothing.
    std::jthread ender([&, cancel = cancel] {
      if (c.ender == Ender::Condition) {
        std::lock_guard lock(mu);
        flag = true;
        cv.notify_all();
      } else if (c.ender == Ender::Cancel) {
        cancel();
      }
    });
    std::unique_lock lock(mu);
    // waitUntil returns true only when the predicate holds and false when the context ends first.
    EXPECT_EQ(ctx.waitUntil(lock, cv, [&] { return flag; }), c.want);
    // On both outcomes waitUntil returns with the lock held again.
    EXPECT_TRUE(lock.owns_lock());
    EXPECT_EQ(ctx.done(), !c.want);
  }
}

TEST(Context, OnDoneAfterEndRunsAtOnceAndResetUnregisters) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  int calls = 0;
  {
    auto reg = ctx.onDone([&] { ++calls; });
    // Resetting before the cancel unregisters the callback, so the cancel below runs nothing.
    reg.reset();
  }
  cancel();
  EXPECT_EQ(calls, 0);
  // A callback registered after the context has ended runs at once, inside onDone, so calls
  // reaches 1 before the next line.
  auto late = ctx.onDone([&] { ++calls; });
  EXPECT_EQ(calls, 1);
}

TEST(Context, ManyShortLivedChildrenDoNotAccumulateOnParent) {
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  // Each child's cancel removes the child's registration from the parent, so the parent keeps none
  // of the 10000.
  for (int i = 0; i < 10000; ++i) {
    auto [child, c] = Context::WithCancel(parent);
    c();
  }
  cancel();  // would run 10000 stale callbacks if they had been kept
  EXPECT_TRUE(parent.done());
}

TEST(Handoff, ReachesTheWaiterOrGoesBackToItsProducer) {
  Handoff<std::string> delivered;
  // give returns an empty optional when a taker received the value.
  std::jthread producer([&] { EXPECT_FALSE(delivered.give("made").has_value()); });
  EXPECT_EQ(delivered.take(Context::Background()), "made");

  // The waiter's context ends first: what comes later is not kept but handed back.
  Handoff<std::string> late;
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // The cancel may run before or after take starts waiting; in both orders take returns no value.
  std::jthread canceller([cancel = cancel] { cancel(); });
  EXPECT_FALSE(late.take(ctx).has_value());
  // After the taker has given up, give hands the value back to the caller.
  EXPECT_EQ(late.give("too late"), "too late");
}

}  // namespace
}  // namespace velk
