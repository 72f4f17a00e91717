// The local memory through the page's calls: what a run saw (the list, a history with its
// rich answers, live events) is there for the next run of the same user and
// configuration, and only for it; the Preferences switch it off and forget it.

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "base/format.hpp"
#include "natsbus/subjects.hpp"

namespace velk::app {
namespace {

using testing::AppTest;
using testing::Json;
using testing::Page;
using testing::Reply;

constexpr const char* kRichHistory =
    R"({"id":"c1","user_id":"u","name":"Talk","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z",
        "turns":[{"id":"t1","turn_number":1,"question":"q","created_at":"2026-02-03T04:05:06Z",
                  "answer":{"source":"agent","blocks":[{"type":"code","language":"go","lines":["x","y"]}]}}]})";
constexpr const char* kList =
    R"({"conversations":[{"id":"c1","name":"Talk","updated_at":"2026-01-01T00:00:00Z","turn_count":1}]})";

/** Another run of the window on the same configuration directory and data folder. */
struct NextRun {
  std::shared_ptr<testing::FakeHost> host = std::make_shared<testing::FakeHost>();
  std::unique_ptr<App> app;
  std::unique_ptr<Page> page;
  NextRun(testing::AppWorld& w) : app(std::make_unique<App>(w.dir.path())) {
    app->dataHome = w.dir / "data";
    page = std::make_unique<Page>(*app);
    app->startup(host);
  }
  ~NextRun() { app->shutdown(host); }
};

TEST_F(AppTest, WhatARunSawIsThereForTheNext) {
  w.writeRunningSession();
  w.brain.reply("GET", "/api/conversations", Reply::JSON(kList));
  w.brain.reply("GET", "/api/conversations/c1", Reply::JSON(kRichHistory));
  w.start();
  ASSERT_TRUE(page->call("GetConversations")["ok"]);
  ASSERT_TRUE(page->call("OpenConversation", {"c1"})["ok"]);
  Json event = {{"event_id", "ev-1"}, {"event_type", "activity.llm_end"}, {"conversation_id", "c1"},
                {"payload", {{"turn_id", "t1"}, {"step_number", 1}, {"model", "m1"}, {"tokens_in", 120}, {"tokens_out", 7}}}};
  ASSERT_TRUE(w.agent.PublishJS(testing::testContext(), natsbus::SubjectAttention(w.user, "c1"), event.dump()));
  ASSERT_TRUE(testing::eventually([&] {
    for (auto& e : w.host->events()) {
      if (e.payload.is_object() && e.payload.value("event_id", "") == "ev-1") return true;
    }
    return false;
  }));
  w.app->shutdown(w.host);
  w.app.reset();

  // The service is away in the next run: the memory answers alone.
  w.brain.reply("GET", "/api/conversations", Reply{.Status = 503, .Body = "down", .ContentType = "text/plain"});
  NextRun next(w);
  EXPECT_EQ(next.page->call("GetStoredConversations")["value"].dump(),
            R"([{"id":"c1","name":"Talk","pinned":false,"updated_at":"2026-01-01 00:00","turn_count":1}])");
  Json stored = next.page->call("OpenStoredConversation", {"c1"})["value"];
  EXPECT_EQ(stored["turns"].dump(),
            R"([{"turn_id":"t1","turn_number":1,"question":"q","answer":"x\ny","blocks":[{"type":"code","language":"go","lines":["x","y"]}],"created_at":"2026-02-03 04:05"}])");
  ASSERT_EQ(stored["events"].size(), 1u);
  EXPECT_EQ(stored["events"][0], event);
  Json usage = next.page->call("GetTokenUsage")["value"];
  ASSERT_EQ(usage.size(), 1u);
  EXPECT_EQ(usage[0]["model"], "m1");
  EXPECT_EQ(usage[0]["tokens_in"], 120);
  EXPECT_EQ(usage[0]["tokens_out"], 7);
  EXPECT_EQ(next.page->error("OpenStoredConversation", {""}), "empty conversation id");

  // Not kept: nothing is read; kept again: it is all still there. Forgotten: gone.
  EXPECT_EQ(next.page->error("SetLocalMemory", {false, "1y"}), "");
  EXPECT_EQ(next.page->call("GetStoredConversations")["value"].dump(), "[]");
  EXPECT_EQ(next.page->error("SetLocalMemory", {true, "30d"}), "");
  EXPECT_EQ(next.page->call("GetStoredConversations")["value"].size(), 1u);
  EXPECT_EQ(next.page->error("SetLocalMemory", {true, "10y"}), R"(keep local copies for "10y": not one of 30d, 1y, forever)");
  EXPECT_EQ(next.page->error("ForgetLocalCopies"), "");
  EXPECT_EQ(next.page->call("GetStoredConversations")["value"].dump(), "[]");
  EXPECT_EQ(next.page->call("OpenStoredConversation", {"c1"})["value"]["turns"].dump(), "[]");
}

TEST_F(AppTest, AnotherUserNeverSeesTheFirstOnesMemory) {
  w.writeSession("");
  w.brain.reply("GET", "/api/conversations", Reply::JSON(kList));
  w.start();
  ASSERT_TRUE(page->call("GetConversations")["ok"]);
  w.app->shutdown(w.host);
  w.app.reset();

  w.user = testing::uniqueName("other");
  w.writeSession("");
  NextRun next(w);
  EXPECT_EQ(next.page->call("GetStoredConversations")["value"].dump(), "[]");
}

// The search's crawl through the page's calls: a listed conversation never opened is
// fetched without being opened, and is then found with its words' places.
TEST_F(AppTest, TheCrawlFetchesAHistoryAndSearchFindsIt) {
  w.writeRunningSession();
  w.brain.reply("GET", "/api/conversations", Reply::JSON(kList));
  w.brain.reply("GET", "/api/conversations/c1", Reply::JSON(kRichHistory));
  w.start();
  ASSERT_TRUE(page->call("GetConversations")["ok"]);
  ASSERT_TRUE(testing::eventually([&] { return page->call("GetSearchCoverage")["value"]["total"] == 1; }));
  EXPECT_EQ(page->call("GetSearchCoverage")["value"].dump(), R"({"total":1,"indexed":0,"pending":["c1"]})");
  EXPECT_EQ(page->error("IndexConversation", {"c1"}), "");
  ASSERT_TRUE(testing::eventually([&] { return page->call("GetSearchCoverage")["value"]["indexed"] == 1; }));
  EXPECT_EQ(page->call("GetSearchCoverage")["value"]["pending"].dump(), "[]");
  Json found = page->call("SearchConversations", {"x"})["value"];
  EXPECT_EQ(found.dump(),
            R"({"hits":[{"conversation_id":"c1","name":"Talk","turn_id":"t1","kind":"answer","at":"2026-02-03 04:05",)"
            R"("snippet":"x\ny","marks":[[0,1]]}],"rebuilding":false})");
  EXPECT_EQ(page->error("IndexConversation", {""}), "empty conversation id");
}


}  // namespace
}  // namespace velk::app
