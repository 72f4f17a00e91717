#include <mpg123.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <memory>
#include <utility>

#include "audio/decode.hpp"
#include "base/format.hpp"
#include "base/shared_library.hpp"

namespace velk::audio {

namespace {

// The whole file in memory, read by the decoder like a seekable file so that it finds
// the stream's length and gapless information exactly as it would on disk.
struct MemoryReader {
  std::string_view data;
  std::size_t pos = 0;
};

mpg123_ssize_t readMemory(void* handle, void* buf, size_t count) {
  auto* r = static_cast<MemoryReader*>(handle);
  const std::size_t n = std::min(count, r->data.size() - r->pos);
  std::copy_n(r->data.data() + r->pos, n, static_cast<char*>(buf));
  r->pos += n;
  return static_cast<mpg123_ssize_t>(n);
}

off_t seekMemory(void* handle, off_t offset, int whence) {
  auto* r = static_cast<MemoryReader*>(handle);
  off_t base = 0;
  switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = static_cast<off_t>(r->pos); break;
    case SEEK_END: base = static_cast<off_t>(r->data.size()); break;
    default: return -1;
  }
  if (offset < -base || offset > static_cast<off_t>(r->data.size()) - base) return -1;
  r->pos = static_cast<std::size_t>(base + offset);
  return static_cast<off_t>(r->pos);
}

// The decoder's functions, from the library opened by the first MP3 decoded in the run.
struct MPG123Functions {
  decltype(&::mpg123_init) init;
  decltype(&::mpg123_new) create;
  decltype(&::mpg123_close) close;
  decltype(&::mpg123_delete) destroy;
  decltype(&::mpg123_param) param;
  decltype(&::mpg123_format_none) format_none;
  decltype(&::mpg123_rates) rates;
  decltype(&::mpg123_format) format;
  decltype(&::mpg123_replace_reader_handle) replace_reader_handle;
  decltype(&::mpg123_open_handle) open_handle;
  decltype(&::mpg123_getformat) getformat;
  decltype(&::mpg123_read) read;
  decltype(&::mpg123_strerror) strerror;
  decltype(&::mpg123_plain_strerror) plain_strerror;
};

Result<MPG123Functions> loadMPG123() {
  auto loaded = SharedLibrary::Load<MPG123Functions>("libmpg123.so.0", [](SharedLibrary& lib, MPG123Functions& f) {
    lib.bind(f.init, VELK_SYMBOL_NAME(mpg123_init));
    lib.bind(f.create, VELK_SYMBOL_NAME(mpg123_new));
    lib.bind(f.close, VELK_SYMBOL_NAME(mpg123_close));
    lib.bind(f.destroy, VELK_SYMBOL_NAME(mpg123_delete));
    lib.bind(f.param, VELK_SYMBOL_NAME(mpg123_param));
    lib.bind(f.format_none, VELK_SYMBOL_NAME(mpg123_format_none));
    lib.bind(f.rates, VELK_SYMBOL_NAME(mpg123_rates));
    lib.bind(f.format, VELK_SYMBOL_NAME(mpg123_format));
    lib.bind(f.replace_reader_handle, VELK_SYMBOL_NAME(mpg123_replace_reader_handle));
    lib.bind(f.open_handle, VELK_SYMBOL_NAME(mpg123_open_handle));
    lib.bind(f.getformat, VELK_SYMBOL_NAME(mpg123_getformat));
    lib.bind(f.read, VELK_SYMBOL_NAME(mpg123_read));
    lib.bind(f.strerror, VELK_SYMBOL_NAME(mpg123_strerror));
    lib.bind(f.plain_strerror, VELK_SYMBOL_NAME(mpg123_plain_strerror));
  });
  if (!loaded) return loaded;
  // A no-op in current versions, needed by old ones.
  if (int code = loaded->init(); code != MPG123_OK) return fail(Error(loaded->plain_strerror(code)));
  return loaded;
}

// Opened on first use; a library that cannot be opened stays the answer for the run.
const Result<MPG123Functions>& mpg123Functions() {
  static const Result<MPG123Functions> loaded = loadMPG123();
  return loaded;
}

// For code that runs only once a decoder exists.
const MPG123Functions& mpg123() { return *mpg123Functions(); }

struct HandleCloser {
  void operator()(mpg123_handle* mh) const {
    mpg123().close(mh);
    mpg123().destroy(mh);
  }
};
using HandlePtr = std::unique_ptr<mpg123_handle, HandleCloser>;

Error decoderError(mpg123_handle* mh, int code) {
  if (code == MPG123_ERR && mh != nullptr) return Error(mpg123().strerror(mh));
  if (code == MPG123_DONE) return Error("no MPEG audio frame found");
  return Error(mpg123().plain_strerror(code));
}

Result<HandlePtr> newDecoder(MemoryReader* reader) {
  if (auto& loaded = mpg123Functions(); !loaded) return fail(loaded.error());
  int code = MPG123_OK;
  HandlePtr mh(mpg123().create(nullptr, &code));
  if (!mh) return fail(Error(mpg123().plain_strerror(code)));
  // Two channels of signed 16-bit at the stream's own rate: mono is duplicated, and
  // allowing every rate keeps the decoder from resampling.
  mpg123().param(mh.get(), MPG123_ADD_FLAGS, MPG123_QUIET | MPG123_FORCE_STEREO, 0);
  mpg123().format_none(mh.get());
  const long* rates = nullptr;
  std::size_t nRates = 0;
  mpg123().rates(&rates, &nRates);
  for (std::size_t i = 0; i < nRates; ++i) mpg123().format(mh.get(), rates[i], MPG123_STEREO, MPG123_ENC_SIGNED_16);
  if ((code = mpg123().replace_reader_handle(mh.get(), readMemory, seekMemory, nullptr)) != MPG123_OK ||
      (code = mpg123().open_handle(mh.get(), reader)) != MPG123_OK) {
    return fail(decoderError(mh.get(), code));
  }
  return mh;
}

void toLittleEndian(std::string& samples) {
  if constexpr (std::endian::native == std::endian::big) {
    for (std::size_t i = 0; i + 1 < samples.size(); i += 2) std::swap(samples[i], samples[i + 1]);
  }
}

}  // namespace

bool isMP3(std::string_view data) {
  if (data.size() < 3) return false;
  if (data.substr(0, 3) == "ID3") return true;
  return static_cast<unsigned char>(data[0]) == 0xFF && (static_cast<unsigned char>(data[1]) & 0xE0) == 0xE0;
}

Result<PCMAudio> decodeMP3(std::string_view data, std::chrono::seconds maxDuration) {
  MemoryReader reader{data, 0};
  auto mh = newDecoder(&reader);
  if (!mh) return fail(wrap("mp3", mh.error()));

  long rate = 0;
  int channels = 0;
  int encoding = 0;
  // Finding the format means parsing the first frame: failing here means no stream.
  if (int code = mpg123().getformat(mh->get(), &rate, &channels, &encoding); code != MPG123_OK) {
    return fail(wrap("mp3", decoderError(mh->get(), code)));
  }

  std::string samples;
  constexpr std::size_t chunk = 64 * 1024;
  constexpr std::uint64_t frameBytes = 4;  // two channels of 16 bits
  // Bytes allowed so far: the rate may change mid-stream, so the bound follows the
  // fastest rate seen.
  auto limitAt = [&](long r) { return static_cast<std::uint64_t>(r) * frameBytes * maxDuration.count(); };
  std::uint64_t limit = limitAt(rate);
  for (;;) {
    if (samples.size() > limit) {
      return fail(strfmt("mp3: more than %d seconds of audio", maxDuration.count()));
    }
    const std::size_t have = samples.size();
    samples.resize(have + chunk);
    std::size_t done = 0;
    const int code = mpg123().read(mh->get(), reinterpret_cast<unsigned char*>(samples.data() + have), chunk, &done);
    samples.resize(have + done);
    if (code == MPG123_NEW_FORMAT && mpg123().getformat(mh->get(), &rate, &channels, &encoding) == MPG123_OK) {
      limit = std::max(limit, limitAt(rate));
    }
    if (code == MPG123_OK || code == MPG123_NEW_FORMAT) continue;
    if (code == MPG123_DONE) break;
    return fail(wrap("mp3 decode", decoderError(mh->get(), code)));
  }
  toLittleEndian(samples);

  auto storage = std::make_shared<const std::string>(std::move(samples));
  PCMAudio pcm;
  pcm.Samples = *storage;
  pcm.SampleRate = static_cast<std::uint32_t>(rate);
  pcm.Channels = 2;
  pcm.storage = std::move(storage);
  return pcm;
}

}  // namespace velk::audio
