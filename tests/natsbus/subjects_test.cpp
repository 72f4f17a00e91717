#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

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

// NATS subject matching, token by token: `*` in a filter takes one token, `>` one or
// more to the end. A wildcard in `subject` is covered only by a filter wildcard at
// least as wide, so a consumer's filter can be checked against a stream's too.
bool covers(std::string_view filter, std::string_view subject) {
  auto split = [](std::string_view s) {
    std::vector<std::string_view> out;
    for (std::size_t start = 0;;) {
      auto dot = s.find('.', start);
      out.push_back(s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
      if (dot == std::string_view::npos) return out;
      start = dot + 1;
    }
  };
  auto f = split(filter), t = split(subject);
  for (std::size_t i = 0; i < f.size(); ++i) {
    if (f[i] == ">") return t.size() > i;
    if (i >= t.size() || t[i] == ">") return false;
    if (f[i] != "*" && (t[i] == "*" || f[i] != t[i])) return false;
  }
  return f.size() == t.size();
}

TEST(Streams, SubjectMatching) {
  struct Case {
    const char* filter;
    const char* subject;
    bool want;
  } cases[] = {
      {"a.*.c", "a.b.c", true},   {"a.*.c", "a.b.b.c", false}, {"a.>", "a.b.c", true},   {"a.>", "a", false},
      {"a.b", "a.b.c", false},    {"a.b.c", "a.b", false},     {"a.*", "a.*", true},      {"a.b", "a.*", false},
      {"a.*.c", "a.>", false},    {"a.>", "a.*.c", true},
  };
  for (auto& c : cases) EXPECT_EQ(covers(c.filter, c.subject), c.want) << c.filter << " / " << c.subject;
}

// Every subject the program builds lands where its use expects: input and attention
// on the one stream the relay publishes to or consumes from, lifecycle filters within
// their stream, and the live subjects, which are core only, on no stream at all
// (a stream there would store every step the agent reports).
TEST(Streams, EverySubjectLandsOnTheStreamItsUseExpects) {
  struct Case {
    std::string subject;
    std::vector<std::string> streams;
  } cases[] = {
      {SubjectInput("u1", "c1"), {"VELK_INPUT"}},
      {SubjectAttention("u1", "c1"), {"VELK_ATTENTION"}},
      {"velk.conv.u1.*.lifecycle", {"VELK_LIFECYCLE"}},  // the relay's filter over a user's conversations
      {SubjectActivity("u1", "c1", "ch"), {}},
      {SubjectSubagent("u1", "c1", "ch"), {}},
      {SubjectActivityBroadcast("u1", "c1"), {}},
      {SubjectSubagentBroadcast("u1", "c1"), {}},
  };
  for (auto& c : cases) {
    std::vector<std::string> got;
    for (auto& stream : Streams()) {
      if (std::any_of(stream.Subjects.begin(), stream.Subjects.end(), [&](auto& f) { return covers(f, c.subject); })) {
        got.push_back(stream.Name);
      }
    }
    EXPECT_EQ(got, c.streams) << c.subject;
  }
}

}  // namespace
}  // namespace velk::natsbus
