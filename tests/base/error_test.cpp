/*
 * Tests Error wrapping, sentinel identity and the strfmt formatting verbs. Wrapping joins the
 * texts with ": " but keeps the inner error reachable, so is() and as<T>() still find it after
 * several wraps.
 */
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/format.hpp"

namespace velk {
namespace {

// ErrA and ErrB share their text, so any test that tells them apart has to be comparing identity.
const Error ErrA = Error::Sentinel("a failed");
const Error ErrB = Error::Sentinel("a failed");  // same text, different identity

struct Status418 {
  int status;
};

TEST(Error, WrapKeepsCauseReachable) {
  // The payload survives two wraps: as<Status418> finds it, and as<int> returns null because no
  // payload of that type is present.
  Error inner = Error::WithPayload("teapot", Status418{418});
  Error e = wrap("outer", wrap("parse config", inner));
  EXPECT_EQ(e.text(), "outer: parse config: teapot");
  ASSERT_NE(as<Status418>(e), nullptr);
  EXPECT_EQ(as<Status418>(e)->status, 418);
  EXPECT_EQ(as<int>(e), nullptr);
}

TEST(Error, SentinelsCompareByIdentityNotText) {
  Error e = wrap("load", ErrA);
  EXPECT_TRUE(is(e, ErrA));
  EXPECT_FALSE(is(e, ErrB));
  // A plain Error never matches a sentinel, even when its text is the same.
  EXPECT_FALSE(is(Error("a failed"), ErrA));
  EXPECT_FALSE(is(e, Error("load: a failed")));  // a plain error is never a sentinel
  // A copy of a sentinel keeps its identity.
  Error copy = ErrA;
  EXPECT_TRUE(is(copy, ErrA));
}

TEST(Format, Verbs) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {strfmt("%s=%d", "n", 42), "n=42"},
      {strfmt("%v: %w", std::string("x"), Error("boom")), "x: boom"},
      {strfmt("%q", "a\"b\\c\n\x01"), "\"a\\\"b\\\\c\\n\\x01\""},
      {strfmt("100%%"), "100%"},
      {strfmt("%s %s", "one"), "one %!s(MISSING)"},
      {strfmt("%d", -7L), "-7"},
      {strfmt("%v", true), "true"},
  };
  for (auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, WrapfKeepsCause) {
  // The %w argument supplies both the trailing text and the cause that is() finds.
  Error e = wrapf(ErrA, "tts part %d/%d: %w", 2, 3, ErrA);
  EXPECT_EQ(e.text(), "tts part 2/3: a failed");
  EXPECT_TRUE(is(e, ErrA));
}

}  // namespace
}  // namespace velk
