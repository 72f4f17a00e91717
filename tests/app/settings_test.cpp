// Settings operations: memories, tool policies, the user's profile and model profiles.

#include <gtest/gtest.h>

#include "app_fixture.hpp"

namespace velk::app {
namespace {

using testing::AppTest;
using testing::Reply;
using testing::Json;

TEST_F(AppTest, SettingsOperations) {
  w.writeSession("");
  w.brain.reply("GET", "/api/memories", Reply::JSON(R"([{"id":"m1","type":"feedback","content":"c","title":"t"}])"));
  w.brain.reply("GET", "/api/user/policy", Reply::JSON("[]"));
  w.brain.reply("PATCH", "/api/user/policy/pol-1",
                Reply::JSON(R"({"id":"pol-1","repo_url":"","tool_name":"bash","match_type":"exact","match_pattern":"","auto_approve":false,"created_at":"2026-01-01T00:00:00Z"})"));
  std::string profile =
      R"({"id":"p","name":"N","overrides":null,"created_at":"2026-01-01T00:00:00Z","updated_at":"2026-01-01T00:00:00Z"})";
  w.brain.reply("POST", "/api/model-profiles", Reply::JSON(profile));
  w.brain.reply("PUT", "/api/model-profiles/p1", Reply::JSON(profile));
  w.brain.reply("PUT", "/api/model-profiles/ghost", Reply{.Status = 404, .Body = "no such profile", .ContentType = "text/plain"});
  w.brain.reply("GET", "/api/model-profiles", Reply::JSON("[" + profile + "]"));
  // A list that is absent or null is none; an empty one stays empty.
  w.brain.reply("GET", "/api/config/profile-options",
                Reply::JSON(R"({"roles":[{"role":"coder","default_model":"m"},{"role":"a","options":null},{"role":"b","options":[]}]})"));
  w.brain.reply("DELETE", "/api/memories/m9", Reply{.Status = 500, .Body = "oops", .ContentType = "text/plain"});
  w.brain.reply("GET", "/api/user/profile", Reply::JSON(R"({"timezone":"Europe/Berlin"})"));
  w.start();

  // A memory without times lists them as the zero time.
  EXPECT_EQ(page->call("ListMemories")["value"].dump(),
            R"([{"id":"m1","type":"feedback","title":"t","content":"c","created_at":"0001-01-01 00:00","updated_at":"0001-01-01 00:00"}])");
  EXPECT_EQ(page->call("ListUserPolicy").dump(), R"({"ok":true,"value":[]})");
  EXPECT_EQ(page->call("SetUserPolicyAutoApprove", {"pol-1", false}).dump(), R"({"ok":true})");
  EXPECT_EQ(w.brain.last().Body, R"({"auto_approve":false})");
  EXPECT_EQ(page->call("GetUserProfile")["value"].dump(), R"({"display_name":"","timezone":"Europe/Berlin"})");
  EXPECT_EQ(page->call("ListModelProfileDetails")["value"].dump(),
            R"([{"id":"p","name":"N","overrides":null,"updated_at":"2026-01-01 00:00"}])");
  EXPECT_EQ(page->call("ListProfileOptions")["value"].dump(), R"([{"role":"coder","default_model":"m","options":null},{"role":"a","default_model":"","options":null},{"role":"b","default_model":"","options":[]}])");

  // SaveModelProfile: an id updates, no id creates, an unknown id is the service's error.
  EXPECT_EQ(page->error("SaveModelProfile", {"", "New", {{"coder", "m2"}}}), "");
  EXPECT_EQ(w.brain.last().Method + " " + w.brain.last().Path, "POST /api/model-profiles");
  EXPECT_EQ(page->error("SaveModelProfile", {"p1", "Renamed", Json::object()}), "");
  EXPECT_EQ(w.brain.last().Method + " " + w.brain.last().Path, "PUT /api/model-profiles/p1");
  EXPECT_EQ(page->error("SaveModelProfile", {"ghost", "X", Json::object()}), "velk-brain returned HTTP 404: no such profile");
  EXPECT_EQ(linesWith("velk-zuzo: UpdateModelProfile ghost error: velk-brain returned HTTP 404: no such profile"), 1);
  EXPECT_EQ(page->error("DeleteMemory", {"m9"}), "velk-brain returned HTTP 500: oops");
  EXPECT_EQ(linesWith("velk-zuzo: DeleteMemory m9 error: velk-brain returned HTTP 500: oops"), 1);
  // The overrides argument is an object of texts; anything else is the bridge's to refuse.
  EXPECT_TRUE(page->error("SaveModelProfile", {"", "X", {{"coder", 1}}}).starts_with("velk bridge: "));
}

}  // namespace
}  // namespace velk::app
