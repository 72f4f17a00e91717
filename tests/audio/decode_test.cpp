/*
 * Tests the audio decoders that turn speech parts into 16-bit PCM for playback: the WAV encoder's
 * header, the WAV chunk walker with its sample conversions and refusals, the byte sniffers, and
 * the MP3 decoder compared sample for sample against mpg123. WAV inputs are built with the riff,
 * chunk and fmtBody helpers, so a case can put chunks in any order or declare sizes that disagree
 * with their bodies. decodeForPlay is checked last; it chooses between the two decoders from the
 * content type and the leading bytes. The MP3 tests run the lame and mpg123 programs.
 */
#include "audio/decode.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "audio/wav.hpp"
#include "fixtures.hpp"

namespace velk::audio {
namespace {

using namespace velk::audio::testing;
using namespace std::literals;

// Copies each float's raw 4 bytes in the host's byte order.
std::string f32(std::initializer_list<float> samples) {
  std::string out;
  for (float f : samples) {
    char b[4];
    std::memcpy(b, &f, 4);
    out.append(b, 4);
  }
  return out;
}

TEST(EncodeWAV, WritesTheCanonicalHeader) {
  // One second of 16 kHz mono 16-bit audio: 32000 sample bytes plus the 44-byte header.
  const std::string pcm(32000, '\x01');
  const std::string wav = encodeWAV(pcm, 16000, 1, 16);
  ASSERT_EQ(wav.size(), 32044u);
  const std::string want = "RIFF" + std::string("\x24\x7d\x00\x00", 4) + "WAVEfmt " + std::string("\x10\0\0\0\x01\0\x01\0", 8) +
                           std::string("\x80\x3e\0\0\x00\x7d\0\0\x02\0\x10\0", 12) + "data" + std::string("\x00\x7d\0\0", 4);
  EXPECT_EQ(wav.substr(0, 44), want);
  EXPECT_EQ(wav.substr(44), pcm);
}

// Zero channels and zero bits fall back to mono 16-bit, so an 8000 Hz rate gives a byte rate of
// 8000 × 1 × 2 = 16000 and a block align of 2.
TEST(EncodeWAV, ZeroChannelsAndBitsMeanMonoSixteen) {
  const std::string wav = encodeWAV(s16({1, 2}), 8000, 0, 0);
  EXPECT_EQ(wav.substr(22, 2), std::string("\x01\x00", 2));             // channels
  EXPECT_EQ(wav.substr(24, 4), std::string("\x40\x1f\x00\x00", 4));     // rate unchanged
  EXPECT_EQ(wav.substr(28, 4), std::string("\x80\x3e\x00\x00", 4));     // byte rate 16000
  EXPECT_EQ(wav.substr(32, 4), std::string("\x02\x00\x10\x00", 4));     // block align 2, 16 bits
  EXPECT_EQ(encodeWAV("", 0, 1, 16).substr(24, 4), std::string(4, '\0'));  // a zero rate stays zero
}

TEST(DecodeWAV, ReadsWhatEncodeWAVWrote) {
  const std::string pcm = tonePCM(100, 2);
  const std::string wav = encodeWAV(pcm, 22050, 2, 16);
  auto got = decodeWAV(wav);
  ASSERT_TRUE(got) << got.error().text();
  // Samples points into the caller's string rather than into a copy, so the WAV buffer has to
  // outlive the decoded result.
  EXPECT_EQ(got->Samples, pcm);
  EXPECT_EQ(got->SampleRate, 22050u);
  EXPECT_EQ(got->Channels, 2u);
  // 16-bit PCM is played from the caller's bytes as they are.
  EXPECT_EQ(got->Samples.data(), wav.data() + 44);
}

// Every case holds the same samples at 24000 Hz mono and only the chunk layout varies. The decoder
// must find fmt and data in either order, skip unknown chunks and the pad byte after an odd-sized
// one, and take only the bytes present when a data size runs past the end. Once both chunks are
// found, later chunks are ignored, so the trailing zero-channel fmt never fails the decode.
TEST(DecodeWAV, WalksTheChunks) {
  const std::string pcm = s16({1, -1, 300, -300, 32767, -32768});
  struct Case {
    const char* name;
    std::string wav;
    std::string want;
  };
  const Case cases[] = {
      {"LIST before fmt", riff({chunk("LIST", "INFOISFT\x04\0\0\0velk"s), chunk("fmt ", fmtBody(1, 1, 24000, 16)), chunk("data", pcm)}), pcm},
      {"odd chunk with pad byte", riff({chunk("junk", "abc") + '\0', chunk("fmt ", fmtBody(1, 1, 24000, 16)), chunk("data", pcm)}), pcm},
      {"longer fmt chunk", riff({chunk("fmt ", fmtBody(1, 1, 24000, 16) + std::string("\0\0", 2)), chunk("data", pcm)}), pcm},
      {"data before fmt", riff({chunk("data", pcm), chunk("fmt ", fmtBody(1, 1, 24000, 16))}), pcm},
      {"data runs past the end", riff({chunk("fmt ", fmtBody(1, 1, 24000, 16)), chunk("data", pcm, 1000000)}), pcm},
      {"size near 4 GiB", riff({chunk("fmt ", fmtBody(1, 1, 24000, 16)), chunk("data", pcm, 0xFFFFFFFF)}), pcm},
      {"chunks after data ignored", riff({chunk("fmt ", fmtBody(1, 1, 24000, 16)), chunk("data", pcm), chunk("fmt ", fmtBody(1, 0, 0, 16))}), pcm},
  };
  for (const auto& c : cases) {
    auto got = decodeWAV(c.wav);
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(got->Samples, c.want) << c.name;
    EXPECT_EQ(got->SampleRate, 24000u) << c.name;
    EXPECT_EQ(got->Channels, 1u) << c.name;
  }
}

// Unsigned 8-bit samples become (b − 128) × 256: 0x80 gives 0, 0x00 gives −32768, and 0xFF gives
// 127 × 256 = 32512. The pad chunk after data is skipped.
TEST(DecodeWAV, ConvertsEightBitAndFloat) {
  auto eight = decodeWAV(riff({chunk("fmt ", fmtBody(1, 1, 8000, 8)), chunk("data", std::string("\x80\x00\xFF\x81", 4)), chunk("pad ", std::string(20, 'x'))}));
  ASSERT_TRUE(eight) << eight.error().text();
  EXPECT_EQ(eight->Samples, s16({0, -32768, 32512, 256}));

  // A trailing partial float is ignored; NaN has no value and becomes silence.
  auto floats = decodeWAV(riff({chunk("fmt ", fmtBody(3, 1, 16000, 32)), chunk("data", f32({1.5f, -1.0f, 0.5f, -2.0f, NAN, 0.0f}) + "\x01\x02")}));
  ASSERT_TRUE(floats) << floats.error().text();
  // Floats are clamped to ±1 and scaled by 32767: 1.5 gives 32767, −2.0 gives −32767 rather than
  // −32768, and 0.5 gives 16383 after truncating 16383.5.
  EXPECT_EQ(floats->Samples, s16({32767, -32767, 16383, -32767, 0, 0}));
  EXPECT_EQ(floats->SampleRate, 16000u);
}

// Each refusal is matched by its exact message. 43 bytes is one short of the 44-byte minimum. An
// fmt body under 16 bytes fails even when its declared size says 16. Format codes other than 1 and
// 3 are refused by their code.
TEST(DecodeWAV, RefusesWhatItCannotPlay) {
  const std::string pcm = s16({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  struct Case {
    std::string wav;
    std::string want;
  };
  const Case cases[] = {
      {std::string(43, 'R'), "wav: too short (43 bytes)"},
      {"", "wav: too short (0 bytes)"},
      {"RIFX" + encodeWAV(pcm, 8000, 1, 16).substr(4), "wav: not a RIFF/WAVE file"},
      {encodeWAV(pcm, 8000, 1, 16).replace(8, 4, "AVI "), "wav: not a RIFF/WAVE file"},
      {riff({chunk("fmt ", fmtBody(1, 1, 8000, 16).substr(0, 14)), chunk("data", pcm)}), "wav: fmt chunk too short"},
      {riff({chunk("data", pcm), chunk("fmt ", fmtBody(1, 1, 8000, 16).substr(0, 8), 16)}), "wav: fmt chunk too short"},
      {riff({chunk("fmt ", fmtBody(1, 1, 8000, 16)), chunk("LIST", pcm + pcm)}), "wav: missing fmt or data chunk"},
      {riff({chunk("data", pcm + pcm + pcm)}), "wav: missing fmt or data chunk"},
      {riff({chunk("fmt ", fmtBody(1, 0, 8000, 16)), chunk("data", pcm)}), "wav: invalid channels/rate"},
      {riff({chunk("fmt ", fmtBody(1, 1, 0, 16)), chunk("data", pcm)}), "wav: invalid channels/rate"},
      {riff({chunk("fmt ", fmtBody(1, 1, 8000, 24)), chunk("data", pcm)}), "wav: unsupported PCM bits 24"},
      {riff({chunk("fmt ", fmtBody(3, 1, 8000, 64)), chunk("data", pcm)}), "wav: unsupported float bits 64"},
      {riff({chunk("fmt ", fmtBody(65534, 1, 8000, 16)), chunk("data", pcm)}), "wav: unsupported audio format 65534"},
      {riff({chunk("fmt ", fmtBody(2, 1, 8000, 4)), chunk("data", pcm)}), "wav: unsupported audio format 2"},
  };
  for (const auto& c : cases) {
    auto got = decodeWAV(c.wav);
    ASSERT_FALSE(got) << c.want;
    EXPECT_EQ(got.error().text(), c.want);
  }
}

// MP3 is recognised by an ID3 tag or an MPEG frame sync, whose first 11 bits are set. 0xFF 0xE0
// qualifies, but 0xFF 0xC0 lacks the last sync bit. WAV needs RIFF at the start and WAVE at offset
// 8, all 12 bytes present.
TEST(Sniffing, RecognisesTheLeadingBytes) {
  EXPECT_TRUE(isMP3("ID3"));
  EXPECT_TRUE(isMP3("\xFF\xE0\x00"sv));
  EXPECT_TRUE(isMP3("\xFF\xFB\x90\x00"sv));
  EXPECT_FALSE(isMP3("\xFF\xC0\x00"sv));
  EXPECT_FALSE(isMP3("ID"));
  EXPECT_FALSE(isMP3("RIFF"));
  EXPECT_TRUE(isWAV("RIFF\0\0\0\0WAVE"sv));
  EXPECT_FALSE(isWAV("RIFF\0\0\0\0WAV"sv));
  EXPECT_FALSE(isWAV("RIFX\0\0\0\0WAVE"sv));
}

class MP3 : public ::testing::Test {
 protected:
  TempDir dir;
};

// decodeMP3 must match mpg123's output byte for byte and always give two channels. It must report
// the stream's rate: "44.1" gives lround(44100.0) = 44100.
TEST_F(MP3, DecodesLikeMpg123) {
  struct Case {
    unsigned channels;
    const char* rateKHz;
    bool id3;
  };
  for (const Case c : {Case{1, "24", true}, Case{2, "44.1", false}, Case{1, "16", false}}) {
    const std::string mp3 = encodeMP3(dir, tonePCM(20000, c.channels), c.channels, c.rateKHz, c.id3);
    ASSERT_FALSE(mp3.empty()) << "lame failed";
    const std::string want = referenceDecode(dir, mp3);
    ASSERT_FALSE(want.empty()) << "mpg123 failed";
    auto got = decodeMP3(mp3);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(got->Channels, 2u);
    EXPECT_EQ(got->SampleRate, static_cast<std::uint32_t>(std::lround(std::stod(c.rateKHz) * 1000)));
    ASSERT_EQ(got->Samples.size(), want.size()) << c.rateKHz;
    EXPECT_TRUE(got->Samples == want) << c.rateKHz << " kHz, " << c.channels << " ch: samples differ";
    if (c.channels == 1) {
      // A mono stream comes out as two equal channels.
      bool equal = true;
      // Frames are 4 bytes, left sample then right, so the two 2-byte halves of each frame are
      // compared.
      for (std::size_t i = 0; i + 3 < got->Samples.size() && equal; i += 4) {
        equal = got->Samples.substr(i, 2) == got->Samples.substr(i + 2, 2);
      }
      EXPECT_TRUE(equal);
    }
  }
}

// A part that would decode past the bound fails instead of growing without limit; one
// just under it decodes whole.
TEST_F(MP3, DecodedLengthIsBounded) {
  const std::string mp3 = encodeMP3(dir, tonePCM(8000 * 5, 1), 1, "8", false);  // 5 s at 8 kHz
  ASSERT_FALSE(mp3.empty()) << "lame failed";
  auto over = decodeMP3(mp3, std::chrono::seconds(2));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text(), "mp3: more than 2 seconds of audio");
  auto under = decodeMP3(mp3, std::chrono::seconds(6));
  ASSERT_TRUE(under) << under.error().text();
  // Output is stereo at 4 bytes a frame, so five seconds at 8 kHz is at least 8000 × 4 × 5 =
  // 160000 bytes. The check allows a decoded stream longer than the input.
  EXPECT_GE(under->Samples.size(), 8000u * 4 * 5);
  EXPECT_EQ(MaxPartDuration, std::chrono::minutes(30));
}

TEST_F(MP3, FailsWithoutAStream) {
  // An ID3 tag alone, one frame header with no body, 5000 zero bytes and a WAV file each lack a
  // decodable frame.
  for (std::string bad : {std::string("ID3"), std::string("\xFF\xFB\x90\x00", 4), std::string(5000, '\0'), encodeWAV(tonePCM(2000, 1), 8000, 1, 16)}) {
    auto got = decodeMP3(bad);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text().rfind("mp3: ", 0), 0u) << got.error().text();
  }
}

TEST_F(MP3, ChoosesTheDecoderByTypeThenBytes) {
  const std::string mp3 = encodeMP3(dir, tonePCM(8000, 1), 1, "24", true);
  const std::string bareMP3 = encodeMP3(dir, tonePCM(8000, 1), 1, "24", false);
  ASSERT_FALSE(mp3.empty());
  const std::string wav = encodeWAV(tonePCM(100, 1), 16000, 1, 16);
  struct Case {
    std::string data;
    std::string type;
    std::uint32_t wantChannels;  // 0: an error
    std::string wantError;
  };
  // The cases fix the choice of decoder. The type is trimmed and lower-cased. An MPEG type goes to
  // the MP3 decoder only. Otherwise sniffed bytes decide, MP3 before WAV, even against a WAV type.
  // An empty or octet-stream type with unrecognised bytes tries WAV only. Other audio types try
  // WAV, then MP3, which resyncs past leading junk. Anything else is refused, with the type quoted
  // as received.
  const Case cases[] = {
      {wav, "audio/mpeg", 0, "mp3: "},                         // the type wins; no second try as WAV
      {mp3, "", 2, ""},                                        // ID3 bytes without a type
      {wav, "Audio/WAV ", 1, ""},                              // trimmed, lower-cased
      {mp3, " AUDIO/MP3", 2, ""},
      {wav, "text/plain", 1, ""},                              // RIFF/WAVE bytes
      {"hello, not audio at all, not even close to it ......", "text/plain", 0, "unsupported audio type \"text/plain\""},
      {"hello", "text/plain\n", 0, "unsupported audio type \"text/plain\\n\""},  // quoted as received
      {"hello", "", 0, "wav: too short (5 bytes)"},            // empty type: WAV only
      {"hello", "application/octet-stream", 0, "wav: too short (5 bytes)"},
      {mp3, "audio/wave", 2, ""},                              // MP3 bytes beat a WAV type
      {"JUNK" + bareMP3, "audio/ogg", 2, ""},                  // neither sniffed: WAV fails, MP3 resyncs
  };
  for (const auto& c : cases) {
    auto got = decodeForPlay(c.data, c.type);
    if (c.wantChannels == 0) {
      ASSERT_FALSE(got) << "type " << c.type;
      EXPECT_EQ(got.error().text().substr(0, c.wantError.size()), c.wantError);
      continue;
    }
    ASSERT_TRUE(got) << "type " << c.type << ": " << got.error().text();
    EXPECT_EQ(got->Channels, c.wantChannels) << "type " << c.type;
  }
}

}  // namespace
}  // namespace velk::audio
