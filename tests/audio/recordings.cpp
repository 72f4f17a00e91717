/*
 * Builds test recordings by running espeak-ng and sox through the shell, passing samples through
 * raw 16000 Hz mono signed 16-bit files in a Workshop's scratch folder, plus in-memory helpers
 * that mix, join and save sample vectors. Each Workshop method names its files from one shared
 * counter, so files from different calls do not collide. readRaw and writeRaw move samples between
 * memory and those files. A command that exits nonzero throws, and the folder is removed with the
 * Workshop.
 */
#include "recordings.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace velk::audio::recordings {

namespace {

void sh(const std::string& command) {
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Wraps the text in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen), so text such as don't reaches the command as one word.
std::string shellQuoted(std::string_view s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

// Used on both sides of a sox call, so what goes in and what comes out share one sample layout.
const char* const rawFormat = "-t raw -r 16000 -c 1 -b 16 -e signed-integer";

}  // namespace

Workshop::Workshop() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "velk-talk-XXXXXX").string();
  // mkdtemp fills in the trailing XXXXXX in place, so tmpl holds the created folder's path
  // afterwards.
  if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp");
  dir_ = tmpl;
}

Workshop::~Workshop() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

Samples Workshop::readRaw(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // An odd trailing byte is dropped: 7 bytes give 3 samples, copied byte for byte.
  Samples s(bytes.size() / 2);
  std::copy_n(bytes.data(), s.size() * 2, reinterpret_cast<char*>(s.data()));
  return s;
}

void Workshop::writeRaw(const std::string& path, const Samples& s) { saveRaw(path, s); }

Samples Workshop::speech(std::string_view text, std::string_view voice) {
  const std::string n = std::to_string(++files_);
  const std::string wav = dir_ + "/speech" + n + ".wav";
  const std::string raw = dir_ + "/speech" + n + ".raw";
  sh("espeak-ng -v " + shellQuoted(voice) + " -s 165 -w " + shellQuoted(wav) + " " + shellQuoted(text));
  // Leading and trailing silence trimmed, so the clip is speech from its first sample to its last.
  sh("sox " + shellQuoted(wav) + " " + rawFormat + " " + shellQuoted(raw) +
     " silence 1 0.02 1% reverse silence 1 0.02 1% reverse");
  return readRaw(raw);
}

Samples Workshop::noise(double seconds, std::string_view kind, double db) {
  const std::string raw = dir_ + "/noise" + std::to_string(++files_) + ".raw";
  // Repeatable: the same noise every run, so a table row means the same sound each time.
  sh("sox -R -n " + std::string(rawFormat) + " " + shellQuoted(raw) + " synth " + std::to_string(seconds) + " " +
     std::string(kind) + " gain -n " + std::to_string(db));
  return readRaw(raw);
}

Samples Workshop::effect(const Samples& in, std::string_view effects) {
  const std::string n = std::to_string(++files_);
  const std::string src = dir_ + "/in" + n + ".raw";
  const std::string dst = dir_ + "/out" + n + ".raw";
  writeRaw(src, in);
  sh("sox -V1 " + std::string(rawFormat) + " " + shellQuoted(src) + " " + rawFormat + " " + shellQuoted(dst) + " " +
     std::string(effects));
  Samples out = readRaw(dst);
  // Effects such as pad or reverb change the length, so the output is cut or zero-padded back:
  // 16000 samples in and 16800 out become 16000.
  out.resize(in.size(), 0);
  return out;
}

Samples silence(double seconds) { return Samples(at(seconds), 0); }

void mixIn(Samples& base, const Samples& clip, std::size_t offset) {
  if (base.size() < offset + clip.size()) base.resize(offset + clip.size(), 0);
  for (std::size_t i = 0; i < clip.size(); ++i) {
    // The sum is taken in int and then clamped, so 30000 + 10000 gives 32767 instead of wrapping.
    const int v = base[offset + i] + clip[i];
    base[offset + i] = static_cast<std::int16_t>(std::clamp(v, -32768, 32767));
  }
}

Samples concat(std::initializer_list<const Samples*> parts) {
  Samples out;
  for (const Samples* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

void saveRaw(const std::string& path, const Samples& s) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(s.data()), static_cast<std::streamsize>(s.size() * 2));
}

void saveWAV(const std::string& path, const Samples& s) {
  const std::string raw = path + ".raw";
  saveRaw(raw, s);
  sh("sox " + std::string(rawFormat) + " " + shellQuoted(raw) + " " + shellQuoted(path));
  std::filesystem::remove(raw);
}

}  // namespace velk::audio::recordings
