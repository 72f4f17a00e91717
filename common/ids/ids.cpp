/*
 * Generator::next keeps one monotonic run of ids, and New shares a single generator behind a
 * mutex; encode packs the 48-bit time, then hi_ and lo_, into 128 bits and writes them as 26
 * characters.
 */
#include "ids/ids.hpp"

#include <chrono>
#include <mutex>

namespace velk::ids {

namespace {

constexpr char kAlphabet[] = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

std::string encode(std::uint64_t ms, std::uint16_t hi, std::uint64_t lo) {
  unsigned __int128 v = (static_cast<unsigned __int128>(ms & 0xFFFFFFFFFFFFULL) << 80) |
                        (static_cast<unsigned __int128>(hi) << 64) | lo;
  std::string out(26, '0');
  // 26 digits of 5 bits span 130 bits, so i = 0 shifts by 125 and takes only the value's top 3
  // bits; i = 25 shifts by 0 and takes the low 5.
  for (int i = 0; i < 26; ++i) out[i] = kAlphabet[static_cast<unsigned>(v >> (125 - 5 * i)) & 31];
  return out;
}

}  // namespace

std::string Generator::next(std::uint64_t ms) {
  if (started_ && ms <= lastMs_) {
    std::uint64_t inc = 1 + rng_() % 0xFFFFFFFFULL;  // 1 .. 2^32 - 1
    std::uint64_t lo = lo_ + inc;
    // Unsigned addition wraps, so a sum below the old lo_ means a carry into hi_.
    bool carry = lo < lo_;
    if (!carry || hi_ != 0xFFFF) {
      lo_ = lo;
      if (carry) ++hi_;
      return encode(lastMs_, hi_, lo_);
    }
    // Falling through draws fresh random bits at a later time, so the next id still sorts after
    // this one.
    ms = lastMs_ + 1;  // the random part is exhausted for this millisecond
  }
  started_ = true;
  lastMs_ = ms;
  hi_ = static_cast<std::uint16_t>(rng_());
  lo_ = rng_();
  return encode(lastMs_, hi_, lo_);
}

std::string New() {
  static std::mutex mu;  // guards gen
  static Generator gen(static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
                       static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  std::lock_guard lock(mu);
  return gen.next(static_cast<std::uint64_t>(ms.count()));
}

}  // namespace velk::ids
