/*
 * A Time holds Unix seconds, nanoseconds normalised into [0, 1e9) and a UTC offset in seconds. The
 * offset only shifts the civil fields that `rfc3339` and `display` print. Every constructor goes
 * through `FromUnix`, which carries any overflow of nanoseconds into the seconds. `Parse` reads
 * RFC 3339 text into the same three values.
 */
#include "base/time.hpp"

#include <cstdio>
#include <ctime>

#include "base/format.hpp"

namespace velk {

namespace {

using namespace std::chrono;

// Rounds toward negative infinity: floorDiv(-1, 86400) is -1, where plain division gives 0.
constexpr std::int64_t floorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

struct Civil {
  int year;
  unsigned month, day, hour, minute, second;
};

// Flooring keeps `rem` in [0, 86400), so -1 becomes 1969-12-31 23:59:59.
Civil civilOf(std::int64_t localSec) {
  std::int64_t days = floorDiv(localSec, 86400);
  std::int64_t rem = localSec - days * 86400;
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
          static_cast<unsigned>(rem / 3600), static_cast<unsigned>(rem / 60 % 60), static_cast<unsigned>(rem % 60)};
}

// Needs exactly `n` ASCII digits at `pos`; it fails on short text or on any other byte.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

}  // namespace

Time Time::Now() {
  auto now = system_clock::now();
  std::time_t tt = system_clock::to_time_t(now);
  std::tm tm{};
  localtime_r(&tt, &tm);
  // The offset is the local zone's offset at this instant, taken from tm_gmtoff.
  return FromSystem(now, static_cast<std::int32_t>(tm.tm_gmtoff));
}

Time Time::FromUnix(std::int64_t sec, std::int32_t nsec, std::int32_t offsetSeconds) {
  Time t;
  // Normalises nsec: an nsec of -1 turns into sec-1 and 999999999.
  sec += floorDiv(nsec, 1'000'000'000);
  nsec = static_cast<std::int32_t>(nsec - floorDiv(nsec, 1'000'000'000) * 1'000'000'000);
  t.sec_ = sec;
  t.nsec_ = nsec;
  t.offset_ = offsetSeconds;
  return t;
}

Time Time::FromSystem(system_clock::time_point tp, std::int32_t offsetSeconds) {
  auto ns = duration_cast<nanoseconds>(tp.time_since_epoch()).count();
  return FromUnix(floorDiv(ns, 1'000'000'000), static_cast<std::int32_t>(ns - floorDiv(ns, 1'000'000'000) * 1'000'000'000),
                  offsetSeconds);
}

system_clock::time_point Time::system() const {
  return system_clock::time_point{duration_cast<system_clock::duration>(seconds{sec_} + nanoseconds{nsec_})};
}

Time Time::add(nanoseconds d) const {
  // Summed in 64 bits so that the carry reaches the seconds: 900000000 ns plus 200 ms gives +1 s
  // and 100000000 ns.
  std::int64_t total = static_cast<std::int64_t>(nsec_) + d.count();
  return FromUnix(sec_ + floorDiv(total, 1'000'000'000), static_cast<std::int32_t>(total - floorDiv(total, 1'000'000'000) * 1'000'000'000),
                  offset_);
}

Result<Time> Time::Parse(std::string_view s) {
  auto bad = [&] { return fail(strfmt("parsing time %q as \"2006-01-02T15:04:05Z07:00\": cannot parse", s)); };
  int Y, M, D, h, m, sec;
  // The length check comes before any indexing, so positions 4 to 18 exist and at least one byte
  // is left for the zone.
  if (!digits(s, 0, 4, Y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, M) || s[7] != '-' || !digits(s, 8, 2, D) ||
      (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, m) || s[16] != ':' ||
      !digits(s, 17, 2, sec)) {
    return bad();
  }
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    std::size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // Digits past the ninth are read but dropped (truncated, not rounded); the loop below pads
      // the rest, so ".5" gives 500000000.
      if (pos - start < 9) nanos = nanos * 10 + (s[pos] - '0');
      ++pos;
    }
    if (pos == start) return bad();
    for (std::size_t n = pos - start; n < 9; ++n) nanos *= 10;
  }
  int offset = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    // The zone must be ±hh:mm; the `pos + 3` test keeps s[pos + 3] in bounds.
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) || oh > 23 || om > 59) {
      return bad();
    }
    // "-07:00" gives -25200.
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();
  year_month_day ymd{year{Y}, month{static_cast<unsigned>(M)}, day{static_cast<unsigned>(D)}};
  // Checked only after the syntax, so well-formed text such as day 30 of February, or second 60,
  // gets this separate error.
  if (!ymd.ok() || h > 23 || m > 59 || sec > 59) return fail(strfmt("parsing time %q: field out of range", s));
  std::int64_t days = sys_days{ymd}.time_since_epoch().count();
  std::int64_t local = days * 86400 + h * 3600 + m * 60 + sec;
  // Subtracting the offset gives UTC: 15:04:05-07:00 is 22:04:05Z, and the offset is kept for
  // printing.
  return FromUnix(local - offset, static_cast<std::int32_t>(nanos), offset);
}

std::string Time::rfc3339() const {
  Civil c = civilOf(sec_ + offset_);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02u:%02u:%02u", c.year, c.month, c.day, c.hour, c.minute, c.second);
  std::string out(buf, static_cast<std::size_t>(n));
  // Trailing zeros are removed: 500000000 prints as ".5".
  if (nsec_ != 0) {
    std::snprintf(buf, sizeof buf, ".%09d", nsec_);
    std::string frac(buf);
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  if (offset_ == 0) {
    out += 'Z';
  } else {
    int off = offset_ < 0 ? -offset_ : offset_;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset_ < 0 ? '-' : '+', off / 3600, off / 60 % 60);
    out += buf;
  }
  return out;
}

std::string Time::display() const {
  Civil c = civilOf(sec_ + offset_);
  // `put` writes only four unsigned digits, so negative and five-digit years go through snprintf.
  if (c.year < 0 || c.year > 9999) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u", c.year, c.month, c.day, c.hour, c.minute);
    return buf;
  }
  // Spelt out rather than printed: a long history shows one per turn, and the
  // formatted print was a twentieth of opening it.
  std::string out = "0000-00-00 00:00";
  auto put = [&](std::size_t at, unsigned v, int width) {
    // Fills fixed slots from right to left, zero-padded: the year 987 becomes "0987".
    for (int i = width - 1; i >= 0; --i, v /= 10) out[at + static_cast<std::size_t>(i)] = static_cast<char>('0' + v % 10);
  };
  put(0, static_cast<unsigned>(c.year), 4);
  put(5, c.month, 2);
  put(8, c.day, 2);
  put(11, c.hour, 2);
  put(14, c.minute, 2);
  return out;
}

}  // namespace velk
