#pragma once
// Audio fixtures made at test time: PCM tables, WAV files assembled chunk by chunk,
// MP3 files encoded by `lame` with `mpg123`'s own decode as the reference, and SDL's
// disk/dummy drivers chosen through the environment.

#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/scratch.hpp"

namespace velk::audio::testing {

using velk::testing::TempDir;
using velk::testing::ScopedEnv;
using velk::testing::eventually;
using velk::testing::readFile;
using velk::testing::writeFile;

/// Runs a shell command; true when it exited with status 0.
bool run(const std::string& command);

/// Signed 16-bit little-endian samples of a tone (never all zeros), `frames` frames of
/// `channels` interleaved channels.
std::string tonePCM(std::size_t frames, unsigned channels, double step = 0.05);
/// Little-endian sample values.
std::string s16(std::initializer_list<std::int16_t> samples);

/// One RIFF chunk: id, little-endian size (the body's length unless given) and body,
/// without a pad byte.
std::string chunk(std::string_view id, std::string_view body, std::optional<std::uint32_t> size = {});
/// The 16-byte body of a "fmt " chunk.
std::string fmtBody(std::uint16_t format, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits);
/// "RIFF", a size, "WAVE" and the chunks as given.
std::string riff(std::initializer_list<std::string> chunks);

/// An MP3 made by lame from `pcm` (16-bit, `channels` 1 or 2, `rateKHz` such as "24"),
/// with an ID3v2 tag when asked. Empty when lame failed.
std::string encodeMP3(const TempDir& dir, std::string_view pcm, unsigned channels, const char* rateKHz, bool id3);
/// mpg123's own decode of `mp3`, forced to two channels (raw s16 little-endian).
std::string referenceDecode(const TempDir& dir, std::string_view mp3);

/// The logged messages (without the time prefix) that contain `needle`.
std::vector<std::string> linesWith(const std::vector<std::string>& messages, std::string_view needle);

/// Open file descriptors and threads of this process, to see that nothing piles up.
std::size_t openFileCount();
std::size_t threadCount();

}  // namespace velk::audio::testing
