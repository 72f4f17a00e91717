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

}  // namespace
}  // namespace velk
