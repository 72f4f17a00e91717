/*
 * Picks the decoder for a piece of synthesised speech. An MPEG or MP3 content type, or MP3 leading
 * bytes, is tried first. Next come a WAV type or WAV header, then WAV for an empty or generic
 * type. For any other type, the result comes from whichever of the WAV and MP3 decoders accepts
 * the bytes.
 */
#include <algorithm>
#include <cctype>

#include "audio/decode.hpp"
#include "base/format.hpp"
#include "base/strings.hpp"

namespace velk::audio {

namespace {

std::string normalisedType(std::string_view contentType) {
  std::string t(trimSpace(contentType));
  // Lower-casing makes a type such as "Audio/MPEG" match.
  std::transform(t.begin(), t.end(), t.begin(), [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
  return t;
}

}  // namespace

Result<PCMAudio> decodeForPlay(std::string_view data, std::string_view contentType) {
  const std::string t = normalisedType(contentType);
  if (t.find("mpeg") != std::string::npos || t.find("mp3") != std::string::npos) return decodeMP3(data);
  if (isMP3(data)) return decodeMP3(data);
  if (t.find("wav") != std::string::npos || isWAV(data)) return decodeWAV(data);
  if (t.empty() || t == "application/octet-stream") return decodeWAV(data);
  // An unfamiliar type: whichever decoder accepts the bytes.
  if (auto wav = decodeWAV(data)) return wav;
  if (auto mp3 = decodeMP3(data)) return mp3;
  return fail(strfmt("unsupported audio type %q", contentType));
}

}  // namespace velk::audio
