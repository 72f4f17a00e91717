// Audio benchmarks, printed as plain numbers:
//  - WAV and MP3 decoding, in times real time (goal for MP3: at least 200x on one core);
//  - the pause between two consecutive Play calls, from the last byte of one piece
//    handed to the device to the first byte of the next (goal: under 20 ms);
//  - a thousand plays in a row, with the open files, threads and memory before/after.
// The pause is read where the bytes leave the device: SDL's disk driver writes what the
// device is handed, period by period, into a FIFO that a reader thread timestamps.
// (The dummy driver throws the bytes away, so nothing outside the player could see when
// they are handed.) The driver writes through a stdio stream with a 4 KiB buffer; a
// period of 8 KiB or more goes straight through, so the pieces are 192000 Hz stereo:
// 2048 frames a period, 10.7 ms, as long as the period of a 24000 Hz piece.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio/decode.hpp"
#include "audio/play.hpp"
#include "audio/wav.hpp"
#include "base/heap.hpp"
#include "base/log.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using velk::audio::decodeForPlay;
using velk::audio::encodeWAV;

namespace {

double msSince(Clock::time_point t0, Clock::time_point t1 = Clock::now()) {
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

std::string tone(std::size_t frames, unsigned channels, int bytesPerSample) {
  std::string out;
  out.reserve(frames * channels * bytesPerSample);
  for (std::size_t i = 0; i < frames; ++i) {
    for (unsigned c = 0; c < channels; ++c) {
      const double v = std::sin(static_cast<double>(i) * 0.03 * (c + 1)) * 0.6;
      if (bytesPerSample == 1) {
        out += static_cast<char>(static_cast<int>(v * 127) + 128);
      } else if (bytesPerSample == 2) {
        auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(v * 32767));
        out += static_cast<char>(s & 0xFF);
        out += static_cast<char>(s >> 8);
      } else {
        float f = static_cast<float>(v);
        char b[4];
        std::memcpy(b, &f, 4);
        out.append(b, 4);
      }
    }
  }
  return out;
}

// A WAV with the given format code and depth around raw sample bytes.
std::string wavOf(std::string_view samples, std::uint16_t format, std::uint16_t channels, std::uint32_t rate,
                  std::uint16_t bits) {
  std::string wav = encodeWAV(samples, rate, channels, bits);
  wav[20] = static_cast<char>(format);
  return wav;
}

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void decodeSpeed(const char* name, const std::string& data, const char* type, double audioSeconds) {
  auto first = decodeForPlay(data, type);
  if (!first) {
    std::printf("%-40s failed: %s\n", name, first.error().text().c_str());
    return;
  }
  int rounds = 0;
  const auto t0 = Clock::now();
  do {
    auto pcm = decodeForPlay(data, type);
    if (!pcm) std::abort();
    ++rounds;
  } while (msSince(t0) < 500);
  const double secsEach = msSince(t0) / 1000.0 / rounds;
  std::printf("%-40s %10.0fx real time (%.3f ms for %.0f s of audio)\n", name, audioSeconds / secsEach,
              secsEach * 1000.0, audioSeconds);
}

std::string makeMP3(const fs::path& dir, const char* rateKHz, unsigned channels, double seconds) {
  const auto rate = static_cast<std::size_t>(std::atof(rateKHz) * 1000);
  const std::string raw = tone(static_cast<std::size_t>(seconds * rate), channels, 2);
  std::ofstream(dir / "in.raw", std::ios::binary).write(raw.data(), static_cast<std::streamsize>(raw.size()));
  const std::string cmd = "lame --silent -r --bitwidth 16 --signed --little-endian -s " + std::string(rateKHz) +
                          (channels == 1 ? " -m m " : " -m j ") + (dir / "in.raw").string() + " " +
                          (dir / "out.mp3").string() + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return "";
  return readFile(dir / "out.mp3");
}

// Reads what the disk driver writes and notes, for each stretch of sound (the pieces
// never contain a zero byte; the device is handed zeros between them), when its first
// and last bytes arrived.
struct pieceTimes {
  Clock::time_point first, last;
};

std::vector<pieceTimes> readPieces(int fd, int pieces) {
  std::vector<pieceTimes> out;
  std::vector<char> buf(1 << 16);
  bool inSound = false;
  while (static_cast<int>(out.size()) < pieces || inSound) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n <= 0) break;
    const auto now = Clock::now();
    for (ssize_t i = 0; i < n; ++i) {
      const bool sound = buf[static_cast<std::size_t>(i)] != 0;
      if (sound && !inSound) out.push_back({now, now});
      if (sound) out.back().last = now;
      inSound = sound;
    }
  }
  return out;
}

void playGap(const fs::path& dir) {
  const fs::path fifo = dir / "speaker.fifo";
  if (::mkfifo(fifo.c_str(), 0600) != 0) {
    std::printf("play gap: cannot make a FIFO\n");
    return;
  }
  // Open for writing too, so the FIFO stays open while one device closes and the next opens.
  const int fd = ::open(fifo.c_str(), O_RDWR);
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", fifo.c_str(), 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);

  // A quarter of a second that is never silent.
  std::string samples;
  for (int i = 0; i < 192000 / 4 * 2; ++i) samples += "\x34\x12";
  const std::string wav = encodeWAV(samples, 192000, 2, 16);

  constexpr int pieces = 21;
  std::vector<pieceTimes> times;
  std::jthread reader([&] { times = readPieces(fd, pieces); });
  velk::audio::Player player;
  for (int i = 0; i < pieces; ++i) {
    if (auto st = player.Play(wav, "audio/wav"); !st) {
      std::printf("play gap: %s\n", st.error().text().c_str());
      std::exit(1);
    }
  }
  reader.join();
  ::close(fd);

  std::vector<double> gaps;
  for (std::size_t i = 1; i < times.size(); ++i) gaps.push_back(msSince(times[i - 1].last, times[i].first));
  if (gaps.empty()) {
    std::printf("play gap: no pieces heard\n");
    return;
  }
  std::sort(gaps.begin(), gaps.end());
  std::printf("%-40s median %.1f ms, min %.1f ms, max %.1f ms over %zu pauses (goal < 20 ms; SDL waits two periods, 16 ms, at close for the device to drain)\n",
              "play gap", gaps[gaps.size() / 2], gaps.front(), gaps.back(), gaps.size());
}

std::size_t countEntries(const char* dir) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

long residentKB() {
  long pages = 0, resident = 0;
  std::ifstream("/proc/self/statm") >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void thousandPlays() {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  const std::string wav = encodeWAV(tone(480, 1, 2), 48000, 1, 16);
  velk::audio::Player player;
  for (int i = 0; i < 10; ++i) (void)player.Play(wav, "audio/wav");  // what SDL keeps for good
  const auto files = countEntries("/proc/self/fd");
  const auto threads = countEntries("/proc/self/task");
  const long rss = residentKB();
  const auto t0 = Clock::now();
  int failed = 0;
  for (int i = 0; i < 1000; ++i) failed += player.Play(wav, "audio/wav") ? 0 : 1;
  std::printf("%-40s %d failed, %.1f ms each; open files %+ld, threads %+ld, resident memory %+ld kB\n",
              "1000 plays", failed, msSince(t0) / 1000,
              static_cast<long>(countEntries("/proc/self/fd")) - static_cast<long>(files),
              static_cast<long>(countEntries("/proc/self/task")) - static_cast<long>(threads), residentKB() - rss);
}

}  // namespace

int main() {
  velk::keepFreedHeap();  // as the program's own main does
  // The player's log lines would drown the numbers.
  velk::log::setSink([](std::string_view) {});
  char tmpl[] = "/tmp/velk-audio-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const fs::path dir = tmpl;

  const double secs = 60;
  decodeSpeed("wav 16-bit 22050 Hz stereo (in place)", wavOf(tone(22050 * 60, 2, 2), 1, 2, 22050, 16), "audio/wav", secs);
  decodeSpeed("wav 8-bit 22050 Hz mono", wavOf(tone(22050 * 60, 1, 1), 1, 1, 22050, 8), "audio/wav", secs);
  decodeSpeed("wav float 24000 Hz mono", wavOf(tone(24000 * 60, 1, 4), 3, 1, 24000, 32), "audio/wav", secs);
  const std::string mono = makeMP3(dir, "24", 1, 30);
  const std::string stereo = makeMP3(dir, "44.1", 2, 30);
  if (mono.empty() || stereo.empty()) {
    std::printf("mp3: lame failed\n");
  } else {
    decodeSpeed("mp3 24000 Hz mono (goal >= 200x)", mono, "audio/mpeg", 30);
    decodeSpeed("mp3 44100 Hz stereo (goal >= 200x)", stereo, "audio/mpeg", 30);
  }
  playGap(dir);
  thousandPlays();
  fs::remove_all(dir);
  return 0;
}
