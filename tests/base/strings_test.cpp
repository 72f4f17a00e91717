#include <gtest/gtest.h>

#include <string>

#include "base/strings.hpp"

namespace velk {
namespace {

TEST(TrimSpace, AsciiAndUnicodeSpacesAtBothEnds) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"\u00a0\u3000", ""},
      {"\u2003x\u2009y\u202f", "x\u2009y"},
      {"\u0085 a \u2028\u2029\u205f\u1680", "a"},
      {"  héllo wörld  ", "héllo wörld"},
      {"\u00e9", "\u00e9"},                   // a two-byte letter, not a space
      {"\u30003", "3"},
      {"x\u200b", "x\u200b"},                 // zero-width space is not White_Space
      {std::string("\xa0 x \xc2"), "\xa0 x \xc2"},  // broken UTF-8 stays as it stands
      {"\xf0\x9f\x98\x80 ", "\xf0\x9f\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

TEST(RuneCount, CountsInvalidBytesOneEach) {
  struct Case {
    std::string text;
    std::size_t want;
  } cases[] = {
      {"", 0},          {"hello", 5},       {"grüße", 5},          {"日本", 2},   {"a😀b", 3},
      {"\xff\xfe", 2},  {"\xc3", 1},        {"\xe6\x97", 2},       {"\xed\xa0\x80", 3},  // surrogate: three bad bytes
      {"\xc0\xaf", 2},  // overlong
      {std::string("a\0b", 3), 3},          // a NUL is a character like any other
      {"\xf4\x90\x80\x80", 4},              // beyond U+10FFFF
      {"ok\xffé", 4},
  };
  for (auto& c : cases) EXPECT_EQ(runeCount(c.text), c.want) << c.text;
}

// The exact bytes matter: attachments reach the page in this form and the issuer
// reads the client's credentials in it.
TEST(Base64, StandardWithPadding) {
  struct Case {
    std::string in, want;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"},
               {std::string("\xff\xfe\x00", 3), "//4A"},
               {"velk+zuzo%2F1:", "dmVsayt6dXpvJTJGMTo="}, {"xxxxxxxxxx", "eHh4eHh4eHh4eA=="}};
  for (const auto& c : cases) EXPECT_EQ(base64Encode(c.in), c.want) << c.in;
}

// Ids go into request paths and values into forms in exactly these forms; the
// service and the issuer decode them.
TEST(Escape, PathAndFormBytes) {
  struct Case {
    std::string in, path, form;
  } cases[] = {
      {"", "", ""},
      {"a/b?c d%é", "a%2Fb%3Fc%20d%25%C3%A9", "a%2Fb%3Fc+d%25%C3%A9"},
      {"Az09-_.~$&+:=@", "Az09-_.~$&+:=@", "Az09-_.~%24%26%2B%3A%3D%40"},
      {"src/app dir", "src%2Fapp%20dir", "src%2Fapp+dir"},
      {"a+b&c=d~", "a+b&c=d~", "a%2Bb%26c%3Dd~"},
      {"#[]!'()*,;", "%23%5B%5D%21%27%28%29%2A%2C%3B", "%23%5B%5D%21%27%28%29%2A%2C%3B"},
      {"\x01\x7f\x80\xff", "%01%7F%80%FF", "%01%7F%80%FF"},
      {std::string("x\0/y\0", 5), "x%00%2Fy%00", "x%00%2Fy%00"},  // a NUL never cuts the text short
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pathEscape(c.in), c.path) << c.in;
    EXPECT_EQ(formEscape(c.in), c.form) << c.in;
    EXPECT_EQ(formUnescape(c.form), c.in) << c.form;
  }
}

TEST(Escape, FormUnescapeKeepsWhatIsNotAnEscape) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a+b", "a b"}, {"%2B", "+"}, {"%2b%41", "+A"}, {"100%", "100%"}, {"%4", "%4"}, {"%zz", "%zz"}, {"%%41", "%A"},
  };
  for (const auto& c : cases) EXPECT_EQ(formUnescape(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace velk
