#pragma once
// A fixed ring of samples between one writing thread (an audio callback) and one
// reading thread: writes never allocate, block or wait; what does not fit is dropped
// and counted, so an audio thread stays on time whatever the reader does.

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>

namespace velk::audio {

class SampleRing {
 public:
  /// Room for `capacity` samples, rounded up to a power of two.
  explicit SampleRing(std::size_t capacity) : size_(std::bit_ceil(capacity)), buf_(new std::int16_t[size_]()) {}

  /// Writer side. Returns how many samples were taken.
  std::size_t write(std::span<const std::int16_t> in) {
    const std::uint64_t w = written_.load(std::memory_order_relaxed);
    const std::uint64_t r = read_.load(std::memory_order_acquire);
    const std::size_t n = std::min<std::size_t>(in.size(), size_ - static_cast<std::size_t>(w - r));
    for (std::size_t i = 0; i < n; ++i) buf_[(w + i) & (size_ - 1)] = in[i];
    written_.store(w + n, std::memory_order_release);
    if (n < in.size()) dropped_.fetch_add(in.size() - n, std::memory_order_relaxed);
    return n;
  }

  /// Reader side: samples waiting.
  std::size_t available() const {
    return static_cast<std::size_t>(written_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed));
  }
  /// Reader side: takes exactly `out.size()` samples; false (and nothing taken) when fewer wait.
  bool read(std::span<std::int16_t> out) {
    const std::uint64_t r = read_.load(std::memory_order_relaxed);
    if (written_.load(std::memory_order_acquire) - r < out.size()) return false;
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = buf_[(r + i) & (size_ - 1)];
    read_.store(r + out.size(), std::memory_order_release);
    return true;
  }
  /// Reader side: throws away all but the newest `keep` samples.
  void skipTo(std::size_t keep) {
    const std::uint64_t w = written_.load(std::memory_order_acquire);
    const std::uint64_t r = read_.load(std::memory_order_relaxed);
    if (w - r > keep) read_.store(w - keep, std::memory_order_release);
  }
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  const std::size_t size_;
  std::unique_ptr<std::int16_t[]> buf_;
  std::atomic<std::uint64_t> written_{0};  // samples ever written; only the writer stores it
  std::atomic<std::uint64_t> read_{0};     // samples ever read; only the reader stores it
  std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace velk::audio
