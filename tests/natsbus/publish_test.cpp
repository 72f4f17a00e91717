#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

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

TEST(Core, PublishReachesSubscriberWithHeaders) {
  auto bus = connectTestBus();
  std::string subject = uniqueName("core.a.");
  Seen got;
  auto sub = bus.SubscribeCore(Context::Background(), subject, got.handler());
  ASSERT_TRUE(sub) << sub.error().text();
  ASSERT_TRUE(bus.PublishCore(Context::Background(), subject, "hello", {{"X-One", {"1", "2"}}}));
  ASSERT_TRUE(bus.PublishCore(Context::Background(), subject, ""));
  ASSERT_TRUE(eventually([&] { return got.size() == 2; }));
  EXPECT_EQ(got.msgs[0].Subject, subject);
  EXPECT_EQ(got.msgs[0].Data, "hello");
  EXPECT_EQ(got.msgs[0].Headers, (Headers{{"X-One", {"1", "2"}}}));
  EXPECT_TRUE(got.msgs[1].Headers.empty());
  EXPECT_TRUE(sub->Close());
  EXPECT_TRUE(sub->Close());  // a second close does nothing
  // A second subscriber on the same connection is the barrier: once it has the
  // message, the closed one would have been handed it too.
  Seen watcher;
  auto watch = bus.SubscribeCore(testContext(), subject, watcher.handler());
  ASSERT_TRUE(watch) << watch.error().text();
  ASSERT_TRUE(bus.PublishCore(testContext(), subject, "late"));
  ASSERT_TRUE(watcher.arrived("late"));
  EXPECT_EQ(got.size(), 2u);
  bus.Close();
}

TEST(Core, HandlerErrorIsLoggedAndMessageGone) {
  LogCapture logs;
  auto bus = connectTestBus();
  std::string subject = uniqueName("core.err.");
  std::atomic<int> calls{0};
  std::atomic<bool> sentinel{false};
  auto sub = bus.SubscribeCore(Context::Background(), subject, [&](const Context&, const Message& m) -> Status {
    if (m.Data == "sentinel") {
      sentinel = true;
      return {};
    }
    ++calls;
    return fail("boom");
  });
  ASSERT_TRUE(sub);
  ASSERT_TRUE(bus.PublishCore(Context::Background(), subject, "x"));
  ASSERT_TRUE(eventually([&] { return !recordsNamed(logs, "core handler error").empty(); }));
  auto r = recordsNamed(logs, "core handler error")[0];
  EXPECT_EQ(r["level"], "warn");
  EXPECT_EQ(r["error"], "boom");
  EXPECT_EQ(r["subject"], subject);
  // Messages reach one subscription in order: a redelivery of "x" would come first.
  ASSERT_TRUE(bus.PublishCore(testContext(), subject, "sentinel"));
  ASSERT_TRUE(eventually([&] { return sentinel.load(); }));
  EXPECT_EQ(calls.load(), 1);
  sub->Close();
  bus.Close();
}

TEST(Core, RejectedSubjectsFailTheCall) {
  auto bus = connectTestBus();
  for (std::string subject : {"", "a..b", "a.b.", "a b"}) {
    auto sub = bus.SubscribeCore(Context::Background(), subject, [](const Context&, const Message&) -> Status { return {}; });
    ASSERT_FALSE(sub) << subject;
    EXPECT_EQ(sub.error().text(), "subscribe core " + quote(subject) + ": Invalid Subject");
    auto pub = bus.PublishCore(Context::Background(), subject, "x");
    ASSERT_FALSE(pub) << subject;
    EXPECT_EQ(pub.error().text(), "publish core " + quote(subject) + ": Invalid Subject");
  }
  EXPECT_TRUE(bus.IsConnected());
  bus.Close();
}

TEST(Request, ReplyAndNoResponders) {
  LogCapture logs;
  auto bus = connectTestBus();
  std::string subject = uniqueName("svc.echo.");
  auto sub = bus.SubscribeCoreReply(Context::Background(), subject,
                                    [](const Context&, const Message& m) -> Result<std::string> {
                                      if (m.Data == "bad") return fail("refused");
                                      return "echo:" + m.Data + ":" + m.Headers.at("K").at(0);
                                    });
  ASSERT_TRUE(sub);
  auto reply = bus.Request(testContext(), subject, "hi", {{"K", {"v"}}});
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(*reply, "echo:hi:v");

  // A failing handler sends nothing: the request runs into its deadline.
  auto refused = bus.Request(testContext(300ms), subject, "bad", {{"K", {"v"}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "request " + quote(subject) + ": context deadline exceeded");
  auto rec = recordsNamed(logs, "core reply handler error");
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0]["error"], "refused");

  auto none = bus.Request(testContext(), uniqueName("svc.nobody."), "hi");
  ASSERT_FALSE(none);
  EXPECT_TRUE(is(none.error(), ErrNoResponders)) << none.error().text();
  EXPECT_EQ(none.error().text().rfind("request \"svc.nobody.", 0), 0u);

  // Cancellation ends the wait too.
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  std::string silent = uniqueName("svc.silent.");
  // The silent service cancels the caller once the request has reached it, and never answers.
  auto hang = bus.SubscribeCore(Context::Background(), silent, [cancel = cancel](const Context&, const Message&) -> Status {
    cancel();
    return {};
  });
  auto canceled = bus.Request(ctx, silent, "x");
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error().text(), "request " + quote(silent) + ": context canceled");
  hang->Close();
  sub->Close();
  bus.Close();
}

TEST(RequestMany, CollectsEveryReplyInTheWindow) {
  auto bus = connectTestBus();
  std::string subject = uniqueName("svc.many.");
  std::vector<Subscription> subs;
  for (int i = 0; i < 3; ++i) {
    auto s = bus.SubscribeCoreReply(Context::Background(), subject,
                                    [i](const Context&, const Message&) -> Result<std::string> { return std::to_string(i); });
    ASSERT_TRUE(s);
    subs.push_back(*s);
  }
  auto replies = bus.RequestMany(testContext(), subject, "q", {}, 300ms);
  ASSERT_TRUE(replies) << replies.error().text();
  std::sort(replies->begin(), replies->end());
  EXPECT_EQ(*replies, (std::vector<std::string>{"0", "1", "2"}));

  auto zero = bus.RequestMany(testContext(), subject, "q", {}, 0ms);
  ASSERT_TRUE(zero) << zero.error().text();
  EXPECT_TRUE(zero->empty());

  auto nobody = bus.RequestMany(testContext(), uniqueName("svc.none."), "q", {}, 100ms);
  ASSERT_TRUE(nobody);
  EXPECT_TRUE(nobody->empty());

  auto noDeadline = bus.RequestMany(Context::Background(), subject, "q", {}, 100ms);
  ASSERT_FALSE(noDeadline);
  EXPECT_EQ(noDeadline.error().text(), "flush request " + quote(subject) + ": context requires a deadline");
  for (auto& s : subs) s.Close();
  bus.Close();
}

TEST(PublishJS, AcknowledgedByTheStreamOrFailing) {
  auto bus = connectTestBus();
  auto ok = bus.PublishJS(testContext(), "velk.conv.u-pub.c1.input", R"({"x":1})", {{"Authorization", {"Bearer t"}}});
  EXPECT_TRUE(ok) << ok.error().text();
  auto unbound = bus.PublishJS(testContext(), "velk.nostream.here", "x");
  ASSERT_FALSE(unbound);
  EXPECT_EQ(unbound.error().text(), "publish jetstream \"velk.nostream.here\": " + ErrNoResponders.text());
  EXPECT_TRUE(is(unbound.error(), ErrNoResponders));
  bus.Close();
  auto closed = bus.PublishJS(testContext(), "velk.conv.u-pub.c1.input", "x");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().text().rfind("publish jetstream \"velk.conv.u-pub.c1.input\": ", 0), 0u);
}

// The sequence of the last message stored on `subject`, 0 when none.
std::uint64_t lastSeq(const Bus& bus, const std::string& subject) {
  natsMsg* msg = nullptr;
  jsErrCode jerr{};
  if (js_GetLastMsg(&msg, bus.JetStream(), "VELK_INPUT", subject.c_str(), nullptr, &jerr) != NATS_OK) return 0;
  auto seq = natsMsg_GetSequence(msg);
  natsMsg_Destroy(msg);
  return seq;
}

TEST(PublishJSOnce, OneCopyPerIdWhateverHappensToTheOthers) {
  auto bus = connectTestBus();
  std::string subject = "velk.conv." + uniqueName("u") + ".c1.input";
  ASSERT_TRUE(bus.PublishJSOnce(testContext(), subject, "a", {{"Authorization", {"Bearer t"}}}, "id-a"));
  auto first = lastSeq(bus, subject);
  ASSERT_GT(first, 0u);
  ASSERT_TRUE(bus.PublishJSOnce(testContext(), subject, "a", {}, "id-a")) << "a duplicate is acknowledged";
  EXPECT_EQ(lastSeq(bus, subject), first);
  ASSERT_TRUE(bus.PublishJSOnce(testContext(), subject, "b", {}, "id-b"));
  EXPECT_GT(lastSeq(bus, subject), first);

  // Nobody takes it for the whole time: tried again and again, then not confirmed (a
  // leader elected later takes the same id once), with the last refusal as the cause.
  auto unbound = bus.PublishJSOnce(testContext(700ms), "velk.nostream.here", "x", {}, "id-c");
  ASSERT_FALSE(unbound);
  EXPECT_TRUE(IsUnconfirmed(unbound.error())) << unbound.error().text();
  EXPECT_EQ(unbound.error().text(), "publish jetstream \"velk.nostream.here\": " + ErrNoResponders.text());
  bus.Close();
}

TEST(PublishJSOnce, ServerGoneUntilTheLimitIsAnUnknownOutcomeAndSendingAgainStoresOne) {
  testing::NatsServer server;
  ASSERT_TRUE(server.Start());
  auto bus = connectTestBus({.URL = server.url(), .ReconnectWait = 100ms});
  ASSERT_TRUE(bus.EnsureStreams(testContext()));
  std::string subject = "velk.conv.u-gone.c1.input";
  server.Stop();
  ASSERT_TRUE(eventually([&] { return !bus.IsConnected(); }));
  // The copy waits in the client's buffer: it may reach the stream once the server is back.
  auto gone = bus.PublishJSOnce(testContext(700ms), subject, "x", {}, "id-gone");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(IsUnconfirmed(gone.error()));
  EXPECT_EQ(gone.error().text().rfind("publish jetstream \"velk.conv.u-gone.c1.input\": ", 0), 0u) << gone.error().text();
  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(eventually([&] { return bus.IsConnected(); }, 10s));
  auto again = bus.PublishJSOnce(testContext(), subject, "x", {}, "id-gone");
  ASSERT_TRUE(again) << again.error().text();
  jsStreamInfo* info = nullptr;
  jsErrCode jerr{};
  ASSERT_EQ(js_GetStreamInfo(&info, bus.JetStream(), "VELK_INPUT", nullptr, &jerr), NATS_OK);
  EXPECT_EQ(info->State.Msgs, 1u);
  jsStreamInfo_Destroy(info);
  bus.Close();
}

TEST(EnsureStreams, CreatesOrUpdatesEveryStreamWithARecordEach) {
  LogCapture logs;
  auto bus = connectTestBus();
  ASSERT_TRUE(bus.EnsureStreams(testContext()));  // the second time updates
  auto ready = recordsNamed(logs, "jetstream stream ready");
  ASSERT_EQ(ready.size(), 7u);
  EXPECT_EQ(ready[0].dump(), nlohmann::ordered_json({{"level", "info"},
                                                     {"stream", "VELK_INPUT"},
                                                     {"subjects", {"velk.conv.*.*.input"}},
                                                     {"max_age", 900000},
                                                     {"time", ready[0]["time"]},
                                                     {"message", "jetstream stream ready"}})
                                 .dump());
  EXPECT_EQ(ready[6]["stream"], "VELK_TASK");
  for (auto& spec : Streams()) {
    jsStreamInfo* si = nullptr;
    ASSERT_EQ(js_GetStreamInfo(&si, bus.JetStream(), spec.Name.c_str(), nullptr, nullptr), NATS_OK) << spec.Name;
    EXPECT_EQ(si->Config->MaxAge, std::chrono::duration_cast<std::chrono::nanoseconds>(spec.MaxAge).count());
    EXPECT_EQ(si->Config->Storage, js_FileStorage);
    EXPECT_EQ(si->Config->Retention, js_LimitsPolicy);
    jsStreamInfo_Destroy(si);
  }
  bus.Close();
  auto closed = bus.EnsureStreams(testContext());
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().text().rfind("ensure stream VELK_INPUT: ", 0), 0u);
}

}  // namespace
}  // namespace velk::natsbus
