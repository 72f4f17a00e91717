/*
 * Tests the RFC 3339 Time type: parsing, writing the time back with its original offset, the
 * minute-precision display form, the zero time, instant equality, rejection of malformed text and
 * adding a duration.
 */
#include <gtest/gtest.h>

#include "base/time.hpp"

namespace velk {
namespace {

TEST(Time, RoundTripsKeepingOffset) {
  struct Case {
    const char* in;
    const char* out;
    const char* display;
  } cases[] = {
      {"2026-03-01T09:05:07Z", "2026-03-01T09:05:07Z", "2026-03-01 09:05"},
      {"2026-03-01T23:59:59.120000000+02:00", "2026-03-01T23:59:59.12+02:00", "2026-03-01 23:59"},
      {"2026-03-01T00:30:00-05:30", "2026-03-01T00:30:00-05:30", "2026-03-01 00:30"},
      {"2026-03-01T00:30:00.000000001+00:00", "2026-03-01T00:30:00.000000001Z", "2026-03-01 00:30"},
      {"0001-01-01T00:00:00Z", "0001-01-01T00:00:00Z", "0001-01-01 00:00"},
      {"1969-12-31T23:59:59.5Z", "1969-12-31T23:59:59.5Z", "1969-12-31 23:59"},
  };
  for (auto& c : cases) {
    auto t = Time::Parse(c.in);
    ASSERT_TRUE(t) << c.in << ": " << t.error().text();
    EXPECT_EQ(t->rfc3339(), c.out);
    EXPECT_EQ(t->display(), c.display);
  }
}

TEST(Time, ZeroTime) {
  Time zero;
  EXPECT_TRUE(zero.isZero());
  EXPECT_EQ(zero.rfc3339(), "0001-01-01T00:00:00Z");
  EXPECT_EQ(displayTime(zero), "0001-01-01 00:00");
  // Parsing the zero instant gives a Time that counts as zero, the same as a default-constructed
  // one.
  EXPECT_TRUE(Time::Parse("0001-01-01T00:00:00Z")->isZero());
}

TEST(Time, SameInstantInDifferentOffsetsIsEqual) {
  // Equality compares instants, so 10:00 at +02:00 equals 08:00 Z.
  EXPECT_EQ(*Time::Parse("2026-01-01T10:00:00+02:00"), *Time::Parse("2026-01-01T08:00:00Z"));
}

TEST(Time, RejectsMalformed) {
  // Each rejected input lacks a part the parser requires: the time, the offset, a valid month or
  // day, a two-digit offset hour, an end right after the offset, or a digit after the decimal
  // point.
  for (const char* in : {"", "2026-01-01", "2026-01-01T10:00:00", "2026-13-01T10:00:00Z", "2026-02-30T10:00:00Z",
                         "2026-01-01T10:00:00+2:00", "2026-01-01T10:00:00Zjunk", "2026-01-01T10:00:00.Z"}) {
    EXPECT_FALSE(Time::Parse(in)) << in;
  }
}

TEST(Time, AddCarriesNanoseconds) {
  // 0.9 s plus 200 ms carries into the seconds and gives 01.1.
  auto t = Time::Parse("2026-01-01T00:00:00.9Z")->add(std::chrono::milliseconds(200));
  EXPECT_EQ(t.rfc3339(), "2026-01-01T00:00:01.1Z");
}

}  // namespace
}  // namespace velk
