// Figures of a side measured against its floor in alternating rounds of one run:
// a burst of other work on the machine lands on both sides of a round, so the
// per-round ratio is steadier than either side's own figure.
#pragma once

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace velk::bench {

struct Spread {
  double median = 0, min = 0, max = 0;
};

inline Spread spreadOf(std::vector<double> xs) {
  if (xs.empty()) return {};
  std::sort(xs.begin(), xs.end());
  std::size_t m = xs.size() / 2;
  double median = xs.size() % 2 ? xs[m] : (xs[m - 1] + xs[m]) / 2;
  return {median, xs.front(), xs.back()};
}

// "1.23x (1.10–1.40)": the median and the range of per-round ratios.
inline std::string ratioText(const std::vector<double>& ratios) {
  Spread s = spreadOf(ratios);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.2fx (%.2f–%.2f over %zu rounds)", s.median, s.min, s.max, ratios.size());
  return buf;
}

// One round of a paired measurement: both sides, each first in every other round, so
// the drift of the machine (caches, the peer's warm-up) lands on both.
template <class First, class Second>
void inTurn(int round, First&& first, Second&& second) {
  if (round % 2 == 0) {
    first();
    second();
  } else {
    second();
    first();
  }
}

}  // namespace velk::bench
