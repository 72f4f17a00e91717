/*
 * Tests JSON decoding into a record, the helpers that leave out empty values, and the two log
 * output forms. Decoding reports every failure as an error value, including bad syntax, a wrong
 * type and a bad time, and never throws. linef writes a timestamped text line, while record writes
 * one JSON object whose keys follow a fixed order.
 */
#include <gtest/gtest.h>

#include <regex>

#include "base/json.hpp"
#include "base/log.hpp"
#include "base/time.hpp"
#include "support/logcapture.hpp"

namespace velk {
namespace {

struct Rec {
  std::string name;
  std::optional<int> count;
  std::vector<std::string> tags;
  Time when;
};

// expectObject rejects non-objects with the type name "Rec", and each get fills one field; a key
// that is absent leaves the field at its default.
void from_json(const json::Json& j, Rec& r) {
  json::expectObject(j, "Rec");
  json::get(j, "name", r.name);
  json::get(j, "count", r.count);
  json::get(j, "tags", r.tags);
  json::get(j, "when", r.when);
}

TEST(Json, DecodeOptionalAndMissing) {
  // The unknown key "extra" is ignored, a null array becomes empty, an explicit 0 still fills the
  // optional, and the absent "when" stays the zero Time.
  auto r = json::decode<Rec>(R"({"name":"a","count":0,"extra":1,"tags":null})");
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(r->name, "a");
  ASSERT_TRUE(r->count.has_value());
  EXPECT_EQ(*r->count, 0);
  EXPECT_TRUE(r->tags.empty());
  EXPECT_TRUE(r->when.isZero());
}

TEST(Json, DecodeErrorsAreValuesNotExceptions) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"{", "unexpected end of input"},
      {R"({"name":5})", "cannot unmarshal number into field name"},
      {R"({"when":"yesterday"})", "parsing time \"yesterday\""},
      {"[1]", "cannot unmarshal array into Rec"},
      {"{} x", "parse error"},
  };
  for (auto& c : cases) {
    auto r = json::decode<Rec>(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_NE(r.error().text().find(c.want), std::string::npos) << r.error().text();
  }
}

TEST(Json, PutNonEmptyOmitsEmptyValues) {
  json::Ordered j;
  // putNonEmpty drops an empty string, 0, false, an empty vector and a zero Time; putOptional
  // writes an engaged optional even when it holds 0.
  json::putNonEmpty(j, "s", std::string());
  json::putNonEmpty(j, "n", 0);
  json::putNonEmpty(j, "b", false);
  json::putNonEmpty(j, "v", std::vector<int>{});
  json::putNonEmpty(j, "t", Time());
  json::putNonEmpty(j, "kept", std::string("x"));
  json::putOptional(j, "opt", std::optional<int>(0));
  EXPECT_EQ(j.dump(), R"({"kept":"x","opt":0})");
}

TEST(Log, LinePrefixAndRecordOrder) {
  testing::LogCapture cap;
  log::linef("velk-zuzo: %s", "hello");
  // The record keys come out as level, then the given fields in order, then time and message.
  log::record(log::Level::Warn, "nats disconnected", {{"name", "velk-zuzo-1"}, {"error", "boom"}});
  auto lines = cap.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d velk-zuzo: hello)"))) << lines[0];
  auto rec = json::Ordered::parse(lines[1]);
  std::vector<std::string> keys;
  for (auto& [k, v] : rec.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"level", "name", "error", "time", "message"}));
  EXPECT_EQ(rec["level"], "warn");
  EXPECT_TRUE(Time::Parse(rec["time"].get<std::string>()));
  // The time is written in whole seconds, with no fractional part.
  EXPECT_EQ(rec["time"].get<std::string>().find('.'), std::string::npos);
}

TEST(Log, LineStaysOneLine) {
  testing::LogCapture cap;
  // A newline, a carriage return and \x01 are escaped, so one call stays one line and cannot forge
  // a second prefixed line; the tab stays as it is.
  log::line("velk-zuzo: frontend uncaught error (origin ): boom\n2026/01/01 00:00:00 velk-zuzo: forged\r\x01\tend");
  ASSERT_EQ(cap.messages().size(), 1u);
  EXPECT_EQ(cap.messages()[0], "velk-zuzo: frontend uncaught error (origin ): boom\\n2026/01/01 00:00:00 velk-zuzo: forged\\r\\x01\tend");
}

}  // namespace
}  // namespace velk
