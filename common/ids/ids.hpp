#pragma once
// ULIDs: 48 bits of Unix time in milliseconds, then 80 random bits, written as 26
// Crockford base-32 characters. Ids made by one process sort in the order they were
// made, also within one millisecond.

#include <cstdint>
#include <random>
#include <string>

namespace velk::ids {

/// A new ULID from the process-wide generator; any thread may call it.
std::string New();

/// One monotonic sequence of ULIDs. Not thread-safe by itself: New() keeps one behind
/// a lock.
class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {}

  /// The next id at Unix time `ms`. Within one millisecond (or when the clock stepped
  /// back) the random part grows by a random increment of 1 to 2^32 - 1; if it would
  /// overflow, the id moves on to the next millisecond.
  std::string next(std::uint64_t ms);

 private:
  std::mt19937_64 rng_;
  bool started_ = false;
  std::uint64_t lastMs_ = 0;
  std::uint16_t hi_ = 0;  // top 16 of the 80 random bits
  std::uint64_t lo_ = 0;  // low 64 of the 80 random bits
};

}  // namespace velk::ids
