#include <gtest/gtest.h>

#include <string>

#include "base/json.hpp"

namespace velk {
namespace {

// Same shape, same number kinds (1 unsigned vs 1 signed vs 1.0), same key order.
template <class J>
void expectSameTree(const J& got, const J& want, const std::string& at) {
  ASSERT_EQ(got.type(), want.type()) << "at " << at;
  if (got.is_object()) {
    ASSERT_EQ(got.size(), want.size()) << "at " << at;
    auto g = got.begin();
    for (auto w = want.begin(); w != want.end(); ++w, ++g) {
      ASSERT_EQ(g.key(), w.key()) << "at " << at;
      expectSameTree(g.value(), w.value(), at + "." + w.key());
    }
  } else if (got.is_array()) {
    ASSERT_EQ(got.size(), want.size()) << "at " << at;
    for (std::size_t i = 0; i < got.size(); ++i) expectSameTree(got[i], want[i], at + "[" + std::to_string(i) + "]");
  } else if (got.is_number_float()) {
    // Bit-equal, so -0.0 and 0.0 differ and NaN cannot appear.
    EXPECT_EQ(std::signbit(got.template get<double>()), std::signbit(want.template get<double>())) << "at " << at;
    EXPECT_EQ(got.template get<double>(), want.template get<double>()) << "at " << at;
  } else {
    EXPECT_EQ(got, want) << "at " << at;
  }
}

// The parser must give exactly what nlohmann's own parser gives for the same text:
// the same tree, or the same error text.
template <class J>
void expectLikeNlohmann(const std::string& text) {
  SCOPED_TRACE(testing::Message() << "text: " << testing::PrintToString(text));
  auto got = json::parse<J>(text);
  std::string wantError;
  J want;
  try {
    want = J::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    wantError = json::stripPrefix(e.what());
  }
  if (!wantError.empty()) {
    ASSERT_FALSE(got) << "accepted text nlohmann refuses (" << wantError << ")";
    EXPECT_EQ(got.error().text(), wantError);
    return;
  }
  ASSERT_TRUE(got) << got.error().text();
  expectSameTree(*got, want, "$");
}

const std::string kCases[] = {
    // every kind of value, nested
    R"({"s":"x","i":-3,"u":3,"f":1.5,"t":true,"n":null,"a":[1,[2,{}],[]],"o":{"k":{"l":[]}}})",
    "[]", "{}", "\"\"", "0", "true", "null", " \t\r\n[ 1 , 2 ] \n",
    // key order and repeated keys: first place, last value
    R"({"b":1,"a":2,"b":3})", R"({"z":{"y":1},"a":0,"z":{"x":2}})",
    // number kinds and limits
    "-0", "-0.0", "0.0", "1e2", "1E-2", "0.1", "123456789.123456789e-5", "2.2250738585072011e-308", "4.9e-324",
    "1e-400", "1e308", "1e400", "-1e400", "9223372036854775807", "9223372036854775808", "-9223372036854775808",
    "-9223372036854775809", "18446744073709551615", "18446744073709551616", "123456789012345678901234567890",
    "0e070", "-0e-5", "0e400", "1E+2", "-1.5e-3", "123456789012345678901234567890.5", "1.7976931348623157e308",
    "1.7976931348623159e308", "[01]", "[1.]", "[.5]", "[+1]", "[-]", "[1e]", "[0x10]",
    // strings: escapes, surrogates, encodings, control bytes
    R"(["a\"\\\/\b\f\n\r\tz"])", R"(["\u0041\u00e9\u20ac"])", R"(["\ud83d\ude00"])", R"(["\u0000x"])",
    R"(["\ud800"])", R"(["\udc00"])", R"(["\ud800\u0041"])", R"(["\udbff\udfff"])", R"(["\uZZZZ"])", R"(["\q"])",
    "[\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\"]", "[\"\xC0\xAF\"]", "[\"\xED\xA0\x80\"]", "[\"\xF4\x90\x80\x80\"]",
    "[\"\xFF\"]", "[\"\xE2\x82\"]", "[\"a\x01\"]", "[\"tab\there\"]",
    // text around the value
    "", " ", "\xEF\xBB\xBF{}", "{} x", "{}{}", "[1]\n\n", "nul", "[1,]", "{\"a\":1,}", "{\"a\"}", "{1:2}", "[1 2]",
    "NaN", "Infinity", "// c\n1", "'a'", "{\"a\":1", "[", "\"open",
    std::string("[1]\0", 4), std::string("[\"a\0b\"]", 7), std::string("\0", 1),
};

TEST(JsonParse, GivesWhatNlohmannGives) {
  for (const auto& text : kCases) {
    expectLikeNlohmann<json::Ordered>(text);
    expectLikeNlohmann<json::Json>(text);
  }
}

TEST(JsonParse, NoTextAtAll) {
  // A default string_view has no data; nlohmann's own message says the input ended.
  auto got = json::parse<json::Ordered>(std::string_view());
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text().find("unexpected end of input"), std::string::npos) << got.error().text();
}

TEST(JsonParse, DeepNestingNeedsNoStack) {
  // Far deeper than any thread's stack would allow a recursive parser; record
  // decoders refuse such depth before parsing, but the parser itself must not crash.
  const int depth = 200000;
  auto got = json::parse<json::Ordered>(std::string(depth, '[') + std::string(depth, ']'));
  ASSERT_TRUE(got) << got.error().text();
  // nlohmann's destructor flattens a deep tree itself, so dropping it is safe too.
  EXPECT_TRUE(got->is_array());
}

TEST(JsonParse, ManyMembersAndElements) {
  std::string text = "{";
  for (int i = 0; i < 300; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":[" + std::to_string(i) + ",{\"x\":\"" + std::string(i, 'y') + "\"}]";
  text += "}";
  expectLikeNlohmann<json::Ordered>(text);
  expectLikeNlohmann<json::Json>(text);
}

}  // namespace
}  // namespace velk
