#pragma once
// Recordings for the listening pipeline, made on the machine: speech by espeak-ng, noise,
// clipping and a speaker's echo path by sox, laid out at known sample positions so that
// where speech begins and ends is known exactly. 16000 Hz mono signed 16-bit.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velk::audio::recordings {

using Samples = std::vector<std::int16_t>;
constexpr int rate = 16000;

constexpr std::size_t at(double seconds) { return static_cast<std::size_t>(seconds * rate); }
constexpr double secondsOf(std::size_t samples) { return static_cast<double>(samples) / rate; }

/// A scratch folder for the programs' files, removed with the object.
class Workshop {
 public:
  Workshop();
  ~Workshop();
  Workshop(const Workshop&) = delete;
  Workshop& operator=(const Workshop&) = delete;

  /// `text` spoken by espeak-ng in `voice`, with the silence around it trimmed.
  Samples speech(std::string_view text, std::string_view voice = "en-us");
  /// `seconds` of sox's `kind` noise ("whitenoise", "pinknoise", "brownnoise") at `db` dBFS.
  Samples noise(double seconds, std::string_view kind, double db);
  /// `in` through sox's `effects` (e.g. "gain 24", "vol -12dB pad 0.05 reverb 40"),
  /// cut or padded to `in`'s length.
  Samples effect(const Samples& in, std::string_view effects);

 private:
  Samples readRaw(const std::string& path);
  void writeRaw(const std::string& path, const Samples& s);
  std::string dir_;
  int files_ = 0;
};

Samples silence(double seconds);
/// Mixes `clip` into `base` from sample `offset` on (with saturation), growing `base` as needed.
void mixIn(Samples& base, const Samples& clip, std::size_t offset);
/// `a` then `b`.
Samples concat(std::initializer_list<const Samples*> parts);
/// Saves as a 16000 Hz mono WAV file (for SDL's disk driver or a listen).
void saveWAV(const std::string& path, const Samples& s);
/// Saves as raw signed 16-bit samples.
void saveRaw(const std::string& path, const Samples& s);

}  // namespace velk::audio::recordings
