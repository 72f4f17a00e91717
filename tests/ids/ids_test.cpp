/*
 * Tests ids that are 26 characters from a 32-symbol alphabet, with the first ten characters
 * encoding a millisecond time, so comparing strings also orders them by time. Generator::next
 * takes the time explicitly, which lets a test hold one millisecond fixed or step the clock back.
 * New is checked against the real clock for order, time bounds and uniqueness across threads.
 */
#include "ids/ids.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velk::ids {
namespace {

constexpr const char* kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// The 48-bit millisecond time of the first ten characters.
std::uint64_t timeOf(const std::string& id) {
  std::uint64_t v = 0;
  // Each character is a 5-bit digit, read as its index in kCrockford; ten characters give 50 bits,
  // which covers the 48-bit time. For example, "0000000011" gives 33.
  for (int i = 0; i < 10; ++i) v = v * 32 + static_cast<std::uint64_t>(std::strchr(kCrockford, id[i]) - kCrockford);
  return v;
}

void expectWellFormed(const std::string& id) {
  ASSERT_EQ(id.size(), 26u) << id;
  EXPECT_EQ(id.find_first_not_of(kCrockford), std::string::npos) << id;
  // 26 characters carry 130 bits for 128, so the first character may use only 3 bits, which caps
  // it at '7'.
  EXPECT_LE(id[0], '7') << id;  // 128 bits in 130: the first character holds 3
}

TEST(Generator, SameMillisecondIdsSortInCreationOrder) {
  Generator gen(42);
  const std::uint64_t ms = 1781600000123;
  std::string prev = gen.next(ms);
  expectWellFormed(prev);
  for (int i = 0; i < 100000; ++i) {
    std::string id = gen.next(ms);
    // Strict order must hold for all 100000 ids made in the same millisecond.
    ASSERT_LT(prev, id) << "at " << i;
    prev = id;
  }
  // Unless the random part ran out, the time prefix stayed put.
  EXPECT_LE(timeOf(prev) - ms, 1u);
  // A later millisecond restarts the time prefix at exactly that time.
  EXPECT_EQ(timeOf(gen.next(ms + 5)), ms + 5);
  // A clock that steps back does not break the order.
  EXPECT_LT(prev, gen.next(ms - 1000));
}

TEST(New, WellFormedOrderedAndTimed) {
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
  std::vector<std::string> ids;
  ids.reserve(100000);
  for (int i = 0; i < 100000; ++i) ids.push_back(New());
  auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count();
  for (std::size_t i = 1; i < ids.size(); ++i) ASSERT_LT(ids[i - 1], ids[i]) << "at " << i;
  expectWellFormed(ids.front());
  expectWellFormed(ids.back());
  EXPECT_GE(timeOf(ids.front()), static_cast<std::uint64_t>(before));
  // The +1 allows for the time prefix advancing by one when the random part carries over.
  EXPECT_LE(timeOf(ids.back()), static_cast<std::uint64_t>(after) + 1);
}

TEST(New, UniqueAcrossThreads) {
  // Four threads make 5000 ids each; the jthreads join when this block ends, before the set is
  // built.
  std::vector<std::vector<std::string>> per(4);
  {
    std::vector<std::jthread> threads;
    for (auto& v : per) {
      threads.emplace_back([&v] {
        for (int i = 0; i < 5000; ++i) v.push_back(New());
      });
    }
  }
  std::set<std::string> all;
  for (const auto& v : per) all.insert(v.begin(), v.end());
  // 20000 distinct ids means no two threads produced the same id.
  EXPECT_EQ(all.size(), 20000u);
}

}  // namespace
}  // namespace velk::ids
