/*
 * Writes a canonical 44-byte PCM WAV header in front of raw samples and reads WAV data back as
 * signed 16-bit samples. decodeWAV walks the RIFF chunks after the 12-byte preamble and stops once
 * it has seen both a fmt and a data chunk. 16-bit PCM takes the data chunk's bytes as they are,
 * with no storage of its own. 8-bit PCM and 32-bit float are converted into a new string, which
 * `owned` keeps alive in the result's storage.
 */
#include "audio/wav.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "audio/decode.hpp"
#include "base/format.hpp"

namespace velk::audio {

namespace {

// Little-endian, least significant byte first: 36 is written as 0x24 0x00 0x00 0x00.
void putU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

void putU16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

// Builds the value from the highest byte down, so the bytes 0x10 0x00 0x00 0x00 read as 16. There
// is no bounds check: callers make sure four bytes exist at `at`.
std::uint32_t getU32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
  return v;
}

// The two-byte little-endian counterpart of getU32, again without a bounds check.
std::uint16_t getU16(std::string_view b, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}

constexpr std::uint16_t formatPCM = 1;
constexpr std::uint16_t formatFloat = 3;

struct WAVFormat {
  std::uint16_t audioFormat = 0;
  std::uint16_t channels = 0;
  std::uint32_t sampleRate = 0;
  std::uint16_t bitsPerSample = 0;
};

// Unsigned 8-bit samples centred on 128 to signed 16-bit.
std::string convert8(std::string_view data) {
  // The low byte of each output sample stays zero and the high byte is the input minus 128, which
  // scales by 256. So 255 becomes 32512, 128 becomes 0 and 0 becomes -32768.
  std::string out(data.size() * 2, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) {
    out[2 * i + 1] = static_cast<char>(static_cast<unsigned char>(data[i]) - 128);
  }
  return out;
}

// 32-bit IEEE float samples to signed 16-bit; a trailing partial sample is ignored.
std::string convertFloat32(std::string_view data) {
  // Whole 4-byte samples only: 10 bytes give 2 samples.
  const std::size_t n = data.size() / 4;
  std::string out(n * 2, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    float f = std::bit_cast<float>(getU32(data, 4 * i));
    // NaN has no sample value; silence is the least surprising one.
    if (std::isnan(f)) f = 0;
    // Out-of-range values saturate. Scaling truncates toward zero: 1.0 gives 32767, -1.0 gives
    // -32767, 0.5 gives 16383.
    f = std::clamp(f, -1.0f, 1.0f);
    auto v = static_cast<std::int16_t>(f * 32767.0f);
    // The sample is stored little-endian through its unsigned bit pattern.
    auto u = static_cast<std::uint16_t>(v);
    out[2 * i] = static_cast<char>(u & 0xFF);
    out[2 * i + 1] = static_cast<char>(u >> 8);
  }
  return out;
}

// Moving the shared_ptr after `Samples` is set does not move the string's bytes, so `Samples`
// still refers to the storage the result now holds.
PCMAudio owned(std::string samples, const WAVFormat& f) {
  auto storage = std::make_shared<const std::string>(std::move(samples));
  PCMAudio pcm;
  pcm.Samples = *storage;
  pcm.SampleRate = f.sampleRate;
  pcm.Channels = f.channels;
  pcm.storage = std::move(storage);
  return pcm;
}

}  // namespace

std::string encodeWAV(std::string_view pcm, std::uint32_t sampleRate, std::uint16_t channels,
                      std::uint16_t bitsPerSample) {
  // These defaults keep blockAlign and byteRate non-zero for a caller that leaves them unset.
  if (channels == 0) channels = 1;
  if (bitsPerSample == 0) bitsPerSample = 16;
  const auto pcmLen = static_cast<std::uint32_t>(pcm.size());
  // For 16000 Hz mono 16-bit this gives 32000 bytes per second and a blockAlign of 2.
  const std::uint32_t byteRate = sampleRate * channels * bitsPerSample / 8;
  const auto blockAlign = static_cast<std::uint16_t>(std::uint32_t{channels} * bitsPerSample / 8);
  std::string out;
  out.reserve(44 + pcm.size());
  out += "RIFF";
  // The RIFF size counts everything after its own 8 bytes: 4 for "WAVE", 24 for the fmt chunk and
  // 8 for the data chunk's header, so pcmLen + 36.
  putU32(out, pcmLen + 36);
  out += "WAVE";
  out += "fmt ";
  // A 16-byte fmt body, the plain PCM layout with no extension.
  putU32(out, 16);
  putU16(out, formatPCM);
  putU16(out, channels);
  putU32(out, sampleRate);
  putU32(out, byteRate);
  putU16(out, blockAlign);
  putU16(out, bitsPerSample);
  out += "data";
  putU32(out, pcmLen);
  out += pcm;
  return out;
}

bool isWAV(std::string_view data) {
  return data.size() >= 12 && data.substr(0, 4) == "RIFF" && data.substr(8, 4) == "WAVE";
}

Result<PCMAudio> decodeWAV(std::string_view data) {
  // 44 bytes is the smallest canonical file; anything shorter is refused before the chunk walk.
  if (data.size() < 44) return fail(strfmt("wav: too short (%d bytes)", data.size()));
  if (!isWAV(data)) return fail("wav: not a RIFF/WAVE file");

  WAVFormat f;
  std::string_view samples;
  bool haveFmt = false;
  bool haveData = false;
  // 64-bit offsets: a chunk size near 4 GiB must not wrap around.
  std::uint64_t pos = 12;
  // pos never exceeds data.size(), because it starts at 12 of at least 44 bytes and is clamped
  // below, so the subtraction cannot wrap.
  while (!(haveFmt && haveData) && data.size() - pos >= 8) {
    const std::string_view id = data.substr(pos, 4);
    const std::uint64_t size = getU32(data, pos + 4);
    pos += 8;
    // A chunk that claims more than is left is cut to the bytes present, so a truncated data chunk
    // still yields what arrived.
    const std::uint64_t bodyLen = std::min<std::uint64_t>(size, data.size() - pos);
    const std::string_view body = data.substr(pos, bodyLen);
    if (id == "fmt ") {
      if (body.size() < 16) return fail("wav: fmt chunk too short");
      f.audioFormat = getU16(body, 0);
      f.channels = getU16(body, 2);
      f.sampleRate = getU32(body, 4);
      f.bitsPerSample = getU16(body, 14);
      haveFmt = true;
    } else if (id == "data") {
      samples = body;
      haveData = true;
    }
    // Chunks are padded to an even length: a size of 3 advances 4. Clamping to the end lets the
    // loop condition end the walk.
    pos = std::min<std::uint64_t>(pos + size + (size & 1), data.size());
  }
  if (!haveFmt || !haveData) return fail("wav: missing fmt or data chunk");
  if (f.channels == 0 || f.sampleRate == 0) return fail("wav: invalid channels/rate");

  switch (f.audioFormat) {
    case formatPCM:
      // Only 16-bit PCM is passed through unconverted; 8 bits is widened and every other depth
      // fails.
      if (f.bitsPerSample == 16) {
        PCMAudio pcm;
        pcm.Samples = samples;
        pcm.SampleRate = f.sampleRate;
        pcm.Channels = f.channels;
        return pcm;
      }
      if (f.bitsPerSample == 8) return owned(convert8(samples), f);
      return fail(strfmt("wav: unsupported PCM bits %d", f.bitsPerSample));
    case formatFloat:
      if (f.bitsPerSample == 32) return owned(convertFloat32(samples), f);
      return fail(strfmt("wav: unsupported float bits %d", f.bitsPerSample));
    default:
      return fail(strfmt("wav: unsupported audio format %d", f.audioFormat));
  }
}

}  // namespace velk::audio
