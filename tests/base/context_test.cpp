#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/context.hpp"
#include "support/scratch.hpp"

namespace velk {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  auto bg = Context::Background();
  EXPECT_FALSE(bg.done());
  EXPECT_FALSE(bg.deadline().has_value());
  EXPECT_FALSE(bg.sleepFor(1ms));
}

TEST(Context, CancelEndsChildrenWithCanceled) {
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  auto [child, cancelChild] = Context::WithTimeout(parent, 1h);
  std::atomic<bool> called = false;
  auto reg = child.onDone([&] { called = true; });
  cancel();
  cancel();  // twice is harmless
  ASSERT_TRUE(child.done());
  EXPECT_EQ(child.err()->text(), "context canceled");
  EXPECT_TRUE(is(*parent.err(), ErrCanceled));
  EXPECT_TRUE(called);
}

TEST(Context, DeadlineFiresCallbacksAndWakesWaits) {
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 30ms);
  std::atomic<bool> called = false;
  auto reg = ctx.onDone([&] { called = true; });
  EXPECT_TRUE(ctx.sleepFor(10s));  // wakes at the deadline, not after 10 s
  EXPECT_EQ(ctx.err()->text(), "context deadline exceeded");
  // The timer thread runs the callbacks; the waker above may have been first.
  EXPECT_TRUE(testing::eventually([&] { return called.load(); }));
}

TEST(Context, ChildKeepsEarlierParentDeadline) {
  auto [parent, c1] = Context::WithTimeout(Context::Background(), 1s);
  auto [child, c2] = Context::WithTimeout(parent, 1h);
  EXPECT_EQ(child.deadline(), parent.deadline());
}

TEST(Context, CancelWakesSleeperOnAnotherThread) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::thread t([&] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  EXPECT_TRUE(ctx.sleepFor(10s));
  t.join();
}

TEST(Context, OnDoneAfterEndRunsAtOnceAndResetUnregisters) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  int calls = 0;
  {
    auto reg = ctx.onDone([&] { ++calls; });
    reg.reset();
  }
  cancel();
  EXPECT_EQ(calls, 0);
  auto late = ctx.onDone([&] { ++calls; });
  EXPECT_EQ(calls, 1);
}

TEST(Context, ManyShortLivedChildrenDoNotAccumulateOnParent) {
  auto [parent, cancel] = Context::WithCancel(Context::Background());
  for (int i = 0; i < 10000; ++i) {
    auto [child, c] = Context::WithCancel(parent);
    c();
  }
  cancel();  // would run 10000 stale callbacks if they had been kept
  EXPECT_TRUE(parent.done());
}

}  // namespace
}  // namespace velk
