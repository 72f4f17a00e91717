// JSON written straight from values: the bytes nlohmann's dump writes for the same
// value, which the page has always received.

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/json_write.hpp"

namespace velk::json {
namespace {

std::string dumped(const Ordered& v) { return v.dump(-1, ' ', false, Ordered::error_handler_t::replace); }

TEST(JsonWrite, StringsAsNlohmannWritesThem) {
  using namespace std::string_view_literals;
  const std::string cases[] = {
      "",
      "plain",
      "quote \" backslash \\ slash / tab \t newline \n return \r",
      std::string("controls \x01\x08\x0b\x0c\x1f\x7f and NUL \0 end"sv),
      "UTF-8: é 日本 😀 \u2028 \u2029",
      // Invalid UTF-8 becomes U+FFFD where nlohmann puts it: a lone continuation byte,
      // a truncated sequence inside and at the end, overlong forms, an encoded
      // surrogate, bytes never used, and a valid character right after a bad one.
      "lone \x80 continuation",
      "cut \xe6\x97 inside",
      "cut at the end \xf0\x9f\x98",
      "overlong \xc0\xaf and \xe0\x80\xaf",
      "surrogate \xed\xa0\x80",
      "never \xff\xfe",
      "\xc3\xc3\xa9 then valid",
  };
  for (const auto& s : cases) {
    std::string got;
    writeString(got, s);
    EXPECT_EQ(got, dumped(s)) << s;
  }
}

struct Inner {
  std::string name;
  std::map<std::string, std::string> args;
};
void write(Writer& w, const Inner& v) { w.beginObject().field("name", v.name).fieldNonEmpty("args", v.args).endObject(); }

struct Outer {
  std::string id;
  std::int64_t n = 0;
  std::uint64_t big = 0;
  bool flag = false;
  std::vector<Inner> items;
  std::vector<std::string> tags;
  std::optional<Inner> maybe;
  Ordered any;
};
void write(Writer& w, const Outer& v) {
  w.beginObject().field("id", v.id).field("n", v.n).field("big", v.big).fieldNonEmpty("flag", v.flag);
  w.field("items", v.items).fieldNonEmpty("tags", v.tags).fieldOptional("maybe", v.maybe).field("any", v.any);
  w.endObject();
}

TEST(JsonWrite, RecordsNestWithoutATree) {
  Outer full{"x\"1", -9007199254740993, 18446744073709551615u, true, {{"a", {{"k", "v"}, {"b", "\n"}}}, {"b", {}}},
             {"t1", "t2"}, Inner{"m", {}}, Ordered::parse(R"({"z":[1,2.5,null,{"q":"é"}],"a":-0.0})")};
  EXPECT_EQ(toText(full),
            R"({"id":"x\"1","n":-9007199254740993,"big":18446744073709551615,"flag":true,)"
            R"("items":[{"name":"a","args":{"b":"\n","k":"v"}},{"name":"b"}],"tags":["t1","t2"],)"
            R"("maybe":{"name":"m"},"any":{"z":[1,2.5,null,{"q":"é"}],"a":-0.0}})");
  EXPECT_EQ(toText(Outer{}), R"({"id":"","n":0,"big":0,"items":[],"any":null})");
  EXPECT_EQ(toText(std::vector<Outer>{}), "[]");
  EXPECT_EQ(toText(std::vector<std::optional<std::string>>{"a", std::nullopt}), R"(["a",null])");
}

}  // namespace
}  // namespace velk::json
