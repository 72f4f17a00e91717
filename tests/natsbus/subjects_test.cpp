#include <gtest/gtest.h>

#include "natsbus/streams.hpp"
#include "natsbus/subjects.hpp"

namespace velk::natsbus {
namespace {

TEST(Subjects, Builders) {
  EXPECT_EQ(SubjectInput("u1", "c1"), "velk.conv.u1.c1.input");
  EXPECT_EQ(SubjectAttention("u1", "c1"), "velk.conv.u1.c1.attention");
  EXPECT_EQ(SubjectActivity("u1", "c1", "ch"), "velk.conv.u1.c1.activity.ch");
  EXPECT_EQ(SubjectSubagent("u1", "c1", "ch"), "velk.conv.u1.c1.subagent.ch");
  EXPECT_EQ(SubjectActivityBroadcast("u1", "c1"), "velk.conv.u1.c1.activity.broadcast");
  EXPECT_EQ(SubjectSubagentBroadcast("u1", "c1"), "velk.conv.u1.c1.subagent.broadcast");
}

TEST(Subjects, ParseConversationSubject) {
  struct Case {
    const char* subject;
    bool ok;
    const char* user;
    const char* conv;
  };
  const Case cases[] = {
      {"velk.conv.u1.c1.lifecycle", true, "u1", "c1"},
      {"velk.conv.u1.c1.activity.broadcast", true, "u1", "c1"},
      {"velk.conv.u1.c1.", true, "u1", "c1"},  // five tokens, the kind empty
      {"velk.conv.u1.c1", false, "", ""},
      {"velk.conv..c1.lifecycle", false, "", ""},
      {"velk.conv.u1..lifecycle", false, "", ""},
      {"other.conv.u1.c1.lifecycle", false, "", ""},
      {"velk.other.u1.c1.lifecycle", false, "", ""},
      {"", false, "", ""},
  };
  for (const auto& c : cases) {
    auto r = ParseConversationSubject(c.subject);
    EXPECT_EQ(r.ok, c.ok) << c.subject;
    EXPECT_EQ(r.userID, c.user) << c.subject;
    EXPECT_EQ(r.convID, c.conv) << c.subject;
  }
}

TEST(Streams, TableOrderAndAges) {
  const auto& t = Streams();
  ASSERT_EQ(t.size(), 7u);
  const char* names[] = {"VELK_INPUT", "VELK_ATTENTION", "VELK_LIFECYCLE", "VELK_INGEST",
                         "VELK_MM_RAW", "VELK_DEV", "VELK_TASK"};
  for (std::size_t i = 0; i < t.size(); ++i) EXPECT_EQ(t[i].Name, names[i]);
  EXPECT_EQ(t[0].MaxAge, std::chrono::minutes(15));
  EXPECT_EQ(t[3].MaxAge, std::chrono::hours(168));
  EXPECT_EQ(t[5].Subjects.size(), 4u);
  EXPECT_EQ(t[6].MaxAge, std::chrono::hours(4));
}

}  // namespace
}  // namespace velk::natsbus
