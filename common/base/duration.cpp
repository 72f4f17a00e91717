#include "base/duration.hpp"

#include <cstdint>

namespace velk {

namespace {

// Prepends the fraction of v / 10^prec with trailing zeros dropped (and no point when
// the fraction is zero); returns v / 10^prec.
std::uint64_t prependFraction(std::string& out, std::uint64_t v, int prec) {
  std::string digits;
  bool significant = false;
  for (int i = 0; i < prec; ++i) {
    auto digit = static_cast<char>(v % 10);
    significant = significant || digit != 0;
    if (significant) digits.insert(digits.begin(), static_cast<char>('0' + digit));
    v /= 10;
  }
  if (significant) out.insert(0, "." + digits);
  return v;
}

void prependInteger(std::string& out, std::uint64_t v) { out.insert(0, std::to_string(v)); }

}  // namespace

std::string formatDuration(std::chrono::nanoseconds d) {
  const std::int64_t n = d.count();
  // Magnitude in unsigned arithmetic so that the most negative value stays exact.
  std::uint64_t u = n < 0 ? ~static_cast<std::uint64_t>(n) + 1 : static_cast<std::uint64_t>(n);
  std::string out;
  if (u < 1'000'000'000) {
    if (u == 0) return "0s";
    int prec = 0;
    if (u < 1'000) {
      out = "ns";
    } else if (u < 1'000'000) {
      prec = 3;
      out = "µs";
    } else {
      prec = 6;
      out = "ms";
    }
    u = prependFraction(out, u, prec);
    prependInteger(out, u);
  } else {
    out = "s";
    u = prependFraction(out, u, 9);
    prependInteger(out, u % 60);
    u /= 60;
    if (u > 0) {
      out.insert(0, "m");
      prependInteger(out, u % 60);
      u /= 60;
      if (u > 0) {
        out.insert(0, "h");
        prependInteger(out, u);
      }
    }
  }
  if (n < 0) out.insert(0, "-");
  return out;
}

std::chrono::nanoseconds roundToMillisecond(std::chrono::nanoseconds d) {
  constexpr std::int64_t ms = 1'000'000;
  const std::int64_t n = d.count();
  std::int64_t q = n / ms;
  const std::int64_t r = n % ms;
  if (r >= ms / 2) ++q;
  if (r <= -ms / 2) --q;
  return std::chrono::nanoseconds(q * ms);
}

}  // namespace velk
