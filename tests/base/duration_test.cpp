/*
 * Tests formatDuration, which writes a nanosecond count as hours, minutes and seconds, and
 * roundToMillisecond, which rounds halves away from zero.
 */
#include "base/duration.hpp"

#include <gtest/gtest.h>

namespace velk {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

// Each unit is written only from the largest unit present, and trailing fractional zeros are
// dropped: 62500 ms gives "1m2.5s", and 3605 s keeps its zero minutes as "1h0m5s"; a negative
// value gets a leading minus.
TEST(FormatDuration, ReadsLikeTheLogLines) {
  struct Case {
    nanoseconds d;
    const char* want;
  };
  const Case cases[] = {
      {nanoseconds(0), "0s"},
      {milliseconds(850), "850ms"},
      {milliseconds(50), "50ms"},
      {milliseconds(2345), "2.345s"},
      {milliseconds(62500), "1m2.5s"},
      {milliseconds(63250), "1m3.25s"},
      {seconds(13), "13s"},
      {seconds(5), "5s"},
      {seconds(3600 + 5), "1h0m5s"},
      {nanoseconds(1500), "1.5µs"},
      {nanoseconds(999), "999ns"},
      {milliseconds(-1500), "-1.5s"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatDuration(c.d), c.want) << c.d.count();
}

// 2'345'499'999 ns rounds down to 2345 ms and 2'345'500'000 ns rounds up to 2346 ms; -1.5 ms
// rounds away from zero to -2 ms.
TEST(FormatDuration, RoundsToTheMillisecond) {
  EXPECT_EQ(roundToMillisecond(nanoseconds(2'345'499'999)), milliseconds(2345));
  EXPECT_EQ(roundToMillisecond(nanoseconds(2'345'500'000)), milliseconds(2346));
  EXPECT_EQ(roundToMillisecond(nanoseconds(-1'500'000)), milliseconds(-2));
}

}  // namespace
}  // namespace velk
