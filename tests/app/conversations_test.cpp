// Conversation operations against the brain service: profiles, workers and bridges,
// attaching, files, listing and creating.

#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace velk::app {
namespace {

using testing::AppTest;
using testing::Reply;

// All replies are registered before w.start(); each call then checks the page's exact JSON or
// error text, and linesWith counts matching log lines, so a message logged twice fails as surely
// as one never logged.
TEST_F(AppTest, ConversationOperations) {
  w.writeSession("");
  w.brain.reply("GET", "/api/model-profiles",
                Reply::JSON(R"([{"id":"p1","name":"Fast","overrides":{"coder":"m"},"created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"}])"));
  w.brain.reply("GET", "/api/acp/bridges", Reply::JSON(R"({"bridges":[{"bridge_id":"b1","live":true}]})"));
  w.brain.reply("GET", "/api/workers/local", Reply::JSON(R"({"workers":[]})"));
  w.brain.reply("PUT", "/api/conversations/c1/attachment", Reply{.Status = 204});
  w.brain.reply("PUT", "/api/conversations/c2/attachment", Reply{.Status = 409, .Body = "busy", .ContentType = "text/plain"});
  w.brain.reply("GET", "/api/conversations/c1/files", Reply::JSON(R"({"content":"a.txt\t3\n"})"));
  w.brain.reply("GET", "/api/conversations", Reply{.Status = 503, .Body = "down", .ContentType = "text/plain"});
  w.brain.reply("POST", "/api/conversations",
                Reply::JSON(R"({"id":"n2","created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z","type":"acp"})"));
  w.start();

  // Only id and name of the profile reach the page; its overrides and both timestamps are dropped.
  EXPECT_EQ(page->call("GetModelProfiles").dump(), R"({"ok":true,"value":[{"id":"p1","name":"Fast"}]})");
  EXPECT_EQ(linesWith("velk-zuzo: GetModelProfiles returned 1 profiles"), 1);
  EXPECT_EQ(page->call("GetLocalWorkers").dump(), R"({"ok":true,"value":[]})");
  // A bridge with neither profile nor host is labelled by its bridge id alone.
  EXPECT_EQ(page->call("GetACPBridges")["value"][0]["label"], "b1");

  EXPECT_EQ(page->error("AttachConversation", {"c1", ""}), "");
  // An empty worker id is still sent, as an explicit empty member of the request body.
  EXPECT_EQ(w.brain.last().Body, R"({"worker_id":""})");
  EXPECT_EQ(linesWith(R"(velk-zuzo: conversation c1 attached to "")"), 1);
  // The 409 surfaces as status and plain-text body in one message, and the log line quotes the
  // worker id with its inner quote escaped.
  EXPECT_EQ(page->error("AttachConversation", {"c2", "w\"1"}), "velk-brain returned HTTP 409: busy");
  EXPECT_EQ(linesWith(R"(velk-zuzo: AttachConversation(c2, "w\"1") error: velk-brain returned HTTP 409: busy)"), 1);

  EXPECT_EQ(page->call("ListConversationFiles", {"c1", ""}).dump(), R"({"ok":true,"value":"a.txt\t3\n"})");

  EXPECT_EQ(page->error("GetConversations"), "velk-brain returned HTTP 503: down");
  EXPECT_EQ(linesWith("velk-zuzo: GetConversations error: velk-brain returned HTTP 503: down"), 1);

  // The created record gets an empty name, pinned false, turn count zero and its time cut to
  // minutes; the call still succeeds although subscribing to the new conversation fails.
  EXPECT_EQ(page->call("CreateACPConversation", {"b1"})["value"].dump(),
            R"({"id":"n2","name":"","pinned":false,"updated_at":"2026-01-01 00:00","turn_count":0,"type":"acp"})");
  EXPECT_EQ(linesWith("velk-zuzo: subscribe new acp conversation n2: nats not connected"), 1);
  EXPECT_EQ(linesWith("velk-zuzo: created acp conversation n2 on bridge b1"), 1);
}

}  // namespace
}  // namespace velk::app
