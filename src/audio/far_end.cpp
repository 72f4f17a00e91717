/*
 * Converts each block a playback hands to its device into the far end's 16000 Hz mono, averaging
 * the channels and interpolating linearly. Results go to the far end's ring in chunks of at most
 * 256 samples from a stack buffer. `next_` and `prev_` carry the position and the last frame
 * across blocks.
 */
#include "audio/far_end.hpp"

#include <array>
#include <cmath>

namespace velk::audio {

float FarEndFeed::mono(std::span<const std::int16_t> in, std::size_t frame) const {
  float sum = 0;
  for (std::uint32_t c = 0; c < channels_; ++c) sum += in[frame * channels_ + c];
  return sum / static_cast<float>(channels_);
}

void FarEndFeed::push(std::span<const std::int16_t> interleaved) {
  if (sink_ == nullptr) return;
  const std::size_t frames = interleaved.size() / channels_;
  if (frames == 0) return;
  std::array<std::int16_t, 256> out;
  std::size_t n = 0;
  const double last = static_cast<double>(frames - 1);
  while (next_ < last) {
    const double base = std::floor(next_);
    const double frac = next_ - base;
    const auto i = static_cast<std::ptrdiff_t>(base);
    // After rebasing, `next_` can lie between -1 and 0, which falls between the previous block's
    // last frame and this block's first.
    const float a = i < 0 ? prev_ : mono(interleaved, static_cast<std::size_t>(i));
    const float b = mono(interleaved, static_cast<std::size_t>(i + 1));
    out[n++] = static_cast<std::int16_t>(std::lround(a + (b - a) * static_cast<float>(frac)));
    if (n == out.size()) {
      sink_->ring().write(out);
      n = 0;
    }
    next_ += step_;
  }
  if (n > 0) sink_->ring().write(std::span(out).first(n));
  // This moves the position onto the next block. At 24000 Hz (step 1.5), a 240-frame block yields
  // 160 samples and leaves `next_` at 240, which becomes 0.
  next_ -= static_cast<double>(frames);
  prev_ = mono(interleaved, frames - 1);
}

}  // namespace velk::audio
