/*
 * Builds little-endian PCM and WAV pieces byte by byte, runs lame and mpg123 through the shell for
 * MP3 encoding and reference decoding, filters log lines, and counts this process's open files and
 * threads through /proc. The shell helpers return an empty string on failure, which the tests
 * check before use.
 */
#include "fixtures.hpp"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace velk::audio::testing {

namespace fs = std::filesystem;

// True only when the command exits with status 0.
bool run(const std::string& command) { return std::system(command.c_str()) == 0; }

std::string s16(std::initializer_list<std::int16_t> samples) {
  std::string out;
  for (auto v : samples) {
    auto u = static_cast<std::uint16_t>(v);
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

// Channel c runs a sine at (c + 1) times the step, so stereo channels differ. Each sample is
// scaled to 9000 and raised by 1000.
std::string tonePCM(std::size_t frames, unsigned channels, double step) {
  std::string out;
  out.reserve(frames * channels * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    for (unsigned c = 0; c < channels; ++c) {
      auto v = static_cast<std::int16_t>(9000 * std::sin(static_cast<double>(i) * step * (c + 1)) + 1000);
      auto u = static_cast<std::uint16_t>(v);
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>(u >> 8);
    }
  }
  return out;
}

namespace {
void putLE(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
}  // namespace

// An explicit size replaces the body's length in the header but leaves the body unchanged, so a
// chunk can claim more or fewer bytes than follow.
std::string chunk(std::string_view id, std::string_view body, std::optional<std::uint32_t> size) {
  std::string out(id);
  putLE(out, size.value_or(static_cast<std::uint32_t>(body.size())), 4);
  out += body;
  return out;
}

std::string fmtBody(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  std::string out;
  putLE(out, format, 2);
  putLE(out, channels, 2);
  putLE(out, rate, 4);
  // For example, 16000 Hz mono 16-bit gives a byte rate of 32000 and a block align of 2. The
  // product is taken in 64 bits.
  putLE(out, static_cast<std::uint64_t>(rate) * channels * bits / 8, 4);
  putLE(out, static_cast<std::uint32_t>(channels) * bits / 8, 2);
  putLE(out, bits, 2);
  return out;
}

std::string riff(std::initializer_list<std::string> chunks) {
  std::string body = "WAVE";
  for (const auto& c : chunks) body += c;
  std::string out = "RIFF";
  // The size counts WAVE and every chunk, but not the 8-byte RIFF header itself.
  putLE(out, body.size(), 4);
  return out + body;
}

std::string encodeMP3(const TempDir& dir, std::string_view pcm, unsigned channels, const char* rateKHz, bool id3) {
  writeFile(dir / "in.raw", pcm);
  // Paths are single-quoted for the shell. -m m or -m s picks mono or stereo.
  std::string cmd = "lame --silent -r --bitwidth 16 --signed --little-endian -s " + std::string(rateKHz) +
                    (channels == 1 ? " -m m" : " -m s") + (id3 ? " --add-id3v2 --tt velk" : "") + " '" +
                    (dir / "in.raw") + "' '" + (dir / "out.mp3") + "' 2>/dev/null";
  if (!run(cmd)) return "";
  return readFile(dir / "out.mp3");
}

std::string referenceDecode(const TempDir& dir, std::string_view mp3) {
  writeFile(dir / "ref.mp3", mp3);
  // Output is forced to stereo, matching the two channels decodeMP3 returns.
  if (!run("mpg123 -q --stereo -s '" + (dir / "ref.mp3") + "' > '" + (dir / "ref.raw") + "'")) {
    return "";
  }
  return readFile(dir / "ref.raw");
}

std::vector<std::string> linesWith(const std::vector<std::string>& messages, std::string_view needle) {
  std::vector<std::string> out;
  for (const auto& m : messages) {
    if (m.find(needle) != std::string::npos) out.push_back(m);
  }
  return out;
}

// Relies on Linux's /proc.
std::size_t openFileCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

std::size_t threadCount() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/task")) ++n;
  return n;
}

}  // namespace velk::audio::testing
