#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "support/bus.hpp"

namespace velk::natsbus {
namespace {

using namespace std::chrono_literals;
using testing::connectTestBus;
using testing::testContext;
using testing::eventually;
using testing::LogCapture;
using testing::recordsNamed;
using testing::uniqueName;
using testing::Seen;

// A conversation attention subject of its own for each test.
struct Attention {
  std::string user = uniqueName("u");
  std::string subject = SubjectAttention(user, "c1");
  SubscribeJSOptions opts(std::string durable) const {
    return {.Stream = "VELK_ATTENTION", .Subject = subject, .Durable = std::move(durable)};
  }
};

jsConsumerInfo* consumerInfo(const Bus& bus, const std::string& stream, const std::string& durable) {
  jsConsumerInfo* ci = nullptr;
  if (js_GetConsumerInfo(&ci, bus.JetStream(), stream.c_str(), durable.c_str(), nullptr, nullptr) != NATS_OK) return nullptr;
  return ci;
}

TEST(SubscribeJS, RequiredOptionsAreCheckedBeforeTheServer) {
  Bus absent;
  auto noStream = absent.SubscribeJS(Context::Background(), {.Durable = "d"}, Seen{}.handler());
  ASSERT_FALSE(noStream);
  EXPECT_EQ(noStream.error().text(), "SubscribeJSOptions.Stream is required");
  auto noDurable = absent.SubscribeJS(Context::Background(), {.Stream = "S"}, Seen{}.handler());
  ASSERT_FALSE(noDurable);
  EXPECT_EQ(noDurable.error().text(), "SubscribeJSOptions.Durable is required");

  auto bus = connectTestBus();
  auto unknown = bus.SubscribeJS(testContext(), {.Stream = "NO_SUCH_STREAM", .Durable = "d"}, Seen{}.handler());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text().rfind("lookup stream NO_SUCH_STREAM: ", 0), 0u) << unknown.error().text();
  auto badName = bus.SubscribeJS(testContext(), {.Stream = "VELK_ATTENTION", .Durable = "bad.name"}, Seen{}.handler());
  ASSERT_FALSE(badName);
  EXPECT_EQ(badName.error().text().rfind("create consumer bad.name on VELK_ATTENTION: ", 0), 0u) << badName.error().text();
  bus.Close();
}

TEST(SubscribeJS, DefaultsAndDeliveryInOrderWithHeaders) {
  auto bus = connectTestBus();
  Attention a;
  std::string durable = uniqueName("dflt");
  ASSERT_TRUE(bus.PublishJS(testContext(), a.subject, "before", {{"H", {"1"}}}));
  Seen seen;
  auto sub = bus.SubscribeJS(testContext(), a.opts(durable), seen.handler());
  ASSERT_TRUE(sub) << sub.error().text();

  jsConsumerInfo* ci = consumerInfo(bus, "VELK_ATTENTION", durable);
  ASSERT_NE(ci, nullptr);
  EXPECT_EQ(ci->Config->AckWait, std::chrono::duration_cast<std::chrono::nanoseconds>(30s).count());
  EXPECT_EQ(ci->Config->MaxDeliver, 5);
  EXPECT_EQ(ci->Config->AckPolicy, js_AckExplicit);
  EXPECT_EQ(ci->Config->DeliverPolicy, js_DeliverAll);
  EXPECT_STREQ(ci->Config->FilterSubject, a.subject.c_str());
  EXPECT_EQ(ci->Config->InactiveThreshold, 0);
  jsConsumerInfo_Destroy(ci);

  for (auto d : {"one", "two", "three"}) ASSERT_TRUE(bus.PublishJS(testContext(), a.subject, d));
  ASSERT_TRUE(eventually([&] { return seen.size() == 4; }));
  EXPECT_EQ(seen.data(), (std::vector<std::string>{"before", "one", "two", "three"}));
  EXPECT_EQ(seen.msgs[0].Headers.at("H"), std::vector<std::string>{"1"});
  EXPECT_EQ(seen.msgs[0].Subject, a.subject);

  // Closing keeps the durable consumer and its position: a later subscription under
  // the same name gets only what came after.
  ASSERT_TRUE(sub->Close());
  ASSERT_TRUE(sub->Close());
  // The last ack leaves after the handler returned, so the server may count it a
  // moment after the handler was seen.
  std::uint64_t ackFloor = 0;
  eventually([&] {
    jsConsumerInfo* info = consumerInfo(bus, "VELK_ATTENTION", durable);
    if (info == nullptr) return false;
    ackFloor = info->AckFloor.Consumer;
    jsConsumerInfo_Destroy(info);
    return ackFloor == 4u;
  });
  EXPECT_EQ(ackFloor, 4u);
  ASSERT_TRUE(bus.PublishJS(testContext(), a.subject, "four"));
  Seen later;
  auto again = bus.SubscribeJS(testContext(), a.opts(durable), later.handler());
  ASSERT_TRUE(again) << again.error().text();
  ASSERT_TRUE(eventually([&] { return later.size() == 1; }));
  // A consumer delivers in stream order: anything older than "four" comes before the
  // sentinel or not at all.
  ASSERT_TRUE(bus.PublishJS(testContext(), a.subject, "sentinel"));
  ASSERT_TRUE(later.arrived("sentinel"));
  EXPECT_EQ(later.data(), (std::vector<std::string>{"four", "sentinel"}));
  again->Close();
  bus.Close();
}

TEST(SubscribeJS, EachMessageCarriesNothingOfTheOneBefore) {
  // The loop reads every message into the same buffers; a shorter, header-less or
  // empty message after a longer one with headers must arrive as it was sent.
  auto bus = connectTestBus();
  Attention a;
  const std::string longer(4096, 'x');
  ASSERT_TRUE(bus.PublishJS(testContext(), a.subject, longer, {{"H", {"1", "2"}}, {"K", {"v"}}}));
  ASSERT_TRUE(bus.PublishJS(testContext(), a.subject, "short"));
  ASSERT_TRUE(bus.PublishJS(testContext(), a.subject, "", {{"K", {"w"}}}));
  Seen seen;
  auto sub = bus.SubscribeJS(testContext(), a.opts(uniqueName("reuse")), seen.handler());
  ASSERT_TRUE(sub) << sub.error().text();
  ASSERT_TRUE(eventually([&] { return seen.size() == 3; }));
  EXPECT_EQ(seen.data(), (std::vector<std::string>{longer, "short", ""}));
  EXPECT_EQ(seen.msgs[0].Headers, (Headers{{"H", {"1", "2"}}, {"K", {"v"}}}));
  EXPECT_TRUE(seen.msgs[1].Headers.empty());
  EXPECT_EQ(seen.msgs[2].Headers, (Headers{{"K", {"w"}}}));
  for (const auto& m : seen.msgs) EXPECT_EQ(m.Subject, a.subject);
  sub->Close();
  bus.Close();
}

TEST(SubscribeJS, DeliverNewSkipsStoredMessages) {
  auto bus = connectTestBus();
  Attention a;
  ASSERT_TRUE(bus.PublishJS(testContext(), a.subject, "old"));
  Seen seen;
  auto opts = a.opts(uniqueName("new"));
  opts.DeliverNew = true;
  auto sub = bus.SubscribeJS(testContext(), opts, seen.handler());
  ASSERT_TRUE(sub);
  ASSERT_TRUE(bus.PublishJS(testContext(), a.subject, "fresh"));
  ASSERT_TRUE(eventually([&] { return seen.size() == 1; }));
  ASSERT_TRUE(bus.PublishJS(testContext(), a.subject, "sentinel"));
  ASSERT_TRUE(seen.arrived("sentinel"));
  EXPECT_EQ(seen.data(), (std::vector<std::string>{"fresh", "sentinel"}));
  sub->Close();
  bus.Close();
}

TEST(SubscribeJS, FailingHandlerSeesTheMessageMaxDeliverTimes) {
  LogCapture logs;
  auto bus = connectTestBus();
  Attention a;
  std::string durable = uniqueName("fail");
  Seen seen;
  auto failing = seen.handler(fail("not now"));
  auto sentinels = seen.handler();
  auto sub = bus.SubscribeJS(testContext(), a.opts(durable), [&](const Context& ctx, const Message& m) {
    return m.Data.starts_with("sentinel") ? sentinels(ctx, m) : failing(ctx, m);
  });
  ASSERT_TRUE(sub);
  ASSERT_TRUE(bus.PublishJS(testContext(), a.subject, "again"));
  ASSERT_TRUE(eventually([&] { return seen.size() >= 5; }));
  // The handler runs one message at a time, and the nak of each leaves before the
  // next is handled: once the first sentinel is in, the fifth nak has gone out ahead
  // of the second sentinel's publication on the same connection, and the server serves
  // redeliveries before new messages. A sixth "again" would come before "sentinel 2".
  ASSERT_TRUE(bus.PublishJS(testContext(), a.subject, "sentinel 1"));
  ASSERT_TRUE(seen.arrived("sentinel 1"));
  ASSERT_TRUE(bus.PublishJS(testContext(), a.subject, "sentinel 2"));
  ASSERT_TRUE(seen.arrived("sentinel 2"));
  auto data = seen.data();
  EXPECT_EQ(std::count(data.begin(), data.end(), "again"), 5);
  auto warns = recordsNamed(logs, "jetstream handler error; nak'ing for redelivery");
  ASSERT_EQ(warns.size(), 5u);
  EXPECT_EQ(warns[0].dump(), nlohmann::ordered_json({{"level", "warn"},
                                                     {"error", "not now"},
                                                     {"subject", a.subject},
                                                     {"durable", durable},
                                                     {"time", warns[0]["time"]},
                                                     {"message", "jetstream handler error; nak'ing for redelivery"}})
                                 .dump());
  EXPECT_TRUE(recordsNamed(logs, "nak failed").empty());
  sub->Close();
  bus.Close();
}

TEST(SubscribeJS, UnackedMessageComesBackAfterAckWait) {
  auto bus = connectTestBus();
  Attention a;
  auto opts = a.opts(uniqueName("slow"));
  opts.AckWait = 300ms;
  opts.MaxDeliver = 2;
  std::atomic<int> calls{0};
  std::atomic<bool> closeFromHandler{false};
  Subscription sub;
  std::mutex subMu;  // guards sub
  // The first delivery outlives the ack wait; the redelivery then closes the
  // subscription from inside its own handler.
  auto r = bus.SubscribeJS(testContext(), opts, [&](const Context&, const Message&) -> Status {
    if (++calls == 1) {
      std::this_thread::sleep_for(500ms);
      return {};
    }
    std::lock_guard lock(subMu);
    closeFromHandler = sub.Close().has_value();
    return {};
  });
  ASSERT_TRUE(r);
  {
    std::lock_guard lock(subMu);
    sub = *r;
  }
  ASSERT_TRUE(bus.PublishJS(testContext(), a.subject, "x"));
  ASSERT_TRUE(eventually([&] { return calls.load() == 2 && closeFromHandler.load(); }));
  bus.Close();
}

TEST(SubscribeJS, InactiveThresholdLetsTheServerDropAnAbandonedConsumer) {
  auto bus = connectTestBus();
  Attention a;
  auto opts = a.opts(uniqueName("idle"));
  opts.InactiveThreshold = 1s;
  auto sub = bus.SubscribeJS(testContext(), opts, Seen{}.handler());
  ASSERT_TRUE(sub) << sub.error().text();
  jsConsumerInfo* ci = consumerInfo(bus, "VELK_ATTENTION", opts.Durable);
  ASSERT_NE(ci, nullptr);
  EXPECT_EQ(ci->Config->InactiveThreshold, std::chrono::duration_cast<std::chrono::nanoseconds>(1s).count());
  jsConsumerInfo_Destroy(ci);
  sub->Close();
  EXPECT_TRUE(eventually(
      [&] {
        jsConsumerInfo* gone = consumerInfo(bus, "VELK_ATTENTION", opts.Durable);
        if (gone) jsConsumerInfo_Destroy(gone);
        return gone == nullptr;
      },
      10s));
  bus.Close();
}

TEST(SubscribeJS, ClosingTheBusEndsConsumption) {
  auto bus = connectTestBus();
  Attention a;
  Seen seen;
  auto sub = bus.SubscribeJS(testContext(), a.opts(uniqueName("busclose")), seen.handler());
  ASSERT_TRUE(sub);
  bus.Close();
  ASSERT_TRUE(AwaitClosed(15s));
  sub->Close();  // the loop is gone already; closing does not hang
  auto again = bus.SubscribeJS(testContext(), a.opts(uniqueName("late")), seen.handler());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text().rfind("lookup stream VELK_ATTENTION: ", 0), 0u);
}

TEST(Subscription, MergeKeepsIdentityAndClosesWhatItHolds) {
  Subscription absent;
  auto bus = connectTestBus();
  std::string subject = uniqueName("merge.");
  Seen core;
  auto a = bus.SubscribeCore(Context::Background(), subject, core.handler());
  ASSERT_TRUE(a);
  EXPECT_TRUE(absent.Merge(*a).sameAs(*a));
  EXPECT_TRUE(a->Merge(absent).sameAs(*a));
  EXPECT_FALSE(absent.Merge(absent));

  Attention att;
  Seen js;
  auto b = bus.SubscribeJS(testContext(), att.opts(uniqueName("merge")), js.handler());
  ASSERT_TRUE(b);
  auto merged = a->Merge(*b);
  EXPECT_FALSE(merged.sameAs(*a));
  EXPECT_FALSE(merged.sameAs(*b));
  ASSERT_TRUE(merged.Close());
  // Barriers on the paths the closed ones took: a core subscriber on the same
  // connection, and a consumer of the same stream and filter delivering new messages.
  Seen coreWatch, jsWatch;
  auto cw = bus.SubscribeCore(testContext(), subject, coreWatch.handler());
  ASSERT_TRUE(cw);
  auto jsOpts = att.opts(uniqueName("mergewatch"));
  jsOpts.DeliverNew = true;
  auto jw = bus.SubscribeJS(testContext(), jsOpts, jsWatch.handler());
  ASSERT_TRUE(jw);
  ASSERT_TRUE(bus.PublishCore(Context::Background(), subject, "x"));
  ASSERT_TRUE(bus.PublishJS(testContext(), att.subject, "y"));
  ASSERT_TRUE(coreWatch.arrived("x"));
  ASSERT_TRUE(jsWatch.arrived("y"));
  EXPECT_EQ(core.size(), 0u);
  EXPECT_EQ(js.size(), 0u);
  bus.Close();
}

}  // namespace
}  // namespace velk::natsbus
