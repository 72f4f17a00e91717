/*
 * Tests attachment sniffing. SniffAttachment reads a file written into a TempDir and reports a
 * MIME type and an AttachmentKind, and DetectMIME gives the type from a stream. Cases such as
 * notes.bin being reported as text/plain show that content, not the file name, decides the type.
 * ClassifyAttachmentMIME is checked on exact strings, where case and parameters change the result.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "brainapi/attachments.hpp"
#include "support/scratch.hpp"

namespace velk::brainapi {
namespace {

namespace fs = std::filesystem;

using velk::testing::TempDir;
using velk::testing::writeFile;

// The length 33 is passed explicitly because the bytes contain NULs, which would end a
// construction from a plain C string early.
const std::string kPNG = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0\x90wS\xde", 33);

TEST(Sniff, FilesByContent) {
  TempDir tmp;
  // A long file made of one repeated ASCII character must still sniff as us-ascii text.
  std::string bigText(5000, 'a');
  struct Case {
    const char* name;
    std::string bytes;
    std::string wantMime;
    AttachmentKind wantKind;
  } cases[] = {
      {"a.json", R"({"a": [1, 2, {"b": null}]})", "application/json", AttachmentKind::Text},
      {"a.png", kPNG, "image/png", AttachmentKind::Image},
      {"a.pdf", "%PDF-1.4\n1 0 obj\n<< >>\nendobj\ntrailer\n<< >>\n%%EOF\n", "application/pdf", AttachmentKind::Other},
      {"notes.bin", "hello world\nsecond line\n", "text/plain; charset=us-ascii", AttachmentKind::Text},
      {"utf8.txt", "gr\xC3\xBC\xC3\x9F dich\n", "text/plain; charset=utf-8", AttachmentKind::Text},
      {"empty", "", "application/x-empty", AttachmentKind::Other},
      {"long.txt", bigText, "text/plain; charset=us-ascii", AttachmentKind::Text},
  };
  for (const auto& c : cases) {
    // writeFile returns the path it wrote, so each case is sniffed from disk.
    auto got = SniffAttachment(writeFile(tmp / c.name, c.bytes));
    ASSERT_TRUE(got) << c.name << ": " << got.error().text();
    EXPECT_EQ(got->MimeType, c.wantMime) << c.name;
    EXPECT_EQ(got->Kind, c.wantKind) << c.name;
  }

  // DetectMIME reads from any istream and gives the same answer as the file sniff for these bytes.
  std::istringstream in(kPNG);
  auto mime = DetectMIME(in);
  ASSERT_TRUE(mime);
  EXPECT_EQ(*mime, "image/png");
}

TEST(Sniff, MissingFileIsTheOpenError) {
  auto got = SniffAttachment("/nonexistent/velk/file.txt");
  ASSERT_FALSE(got);
  // The error text is "open ", then the path, then the system's message.
  EXPECT_EQ(got.error().text(), "open /nonexistent/velk/file.txt: No such file or directory");
}

// With a charset parameter, text/plain stays Text but application/json becomes Other. "Text/plain"
// with a capital letter is Other.
TEST(Classify, ExactAndCaseSensitive) {
  struct Case {
    const char* mime;
    AttachmentKind want;
  } cases[] = {
      {"image/png", AttachmentKind::Image},
      {"image/svg+xml", AttachmentKind::Image},
      {"text/plain; charset=utf-8", AttachmentKind::Text},
      {"Text/plain", AttachmentKind::Other},
      {"application/json", AttachmentKind::Text},
      {"application/json; charset=utf-8", AttachmentKind::Other},
      {"application/toml", AttachmentKind::Text},
      {"application/yaml", AttachmentKind::Text},
      {"application/x-yaml", AttachmentKind::Text},
      {"application/xml", AttachmentKind::Text},
      {"application/pdf", AttachmentKind::Other},
      {"application/x-empty", AttachmentKind::Other},
      {"", AttachmentKind::Other},
  };
  for (const auto& c : cases) EXPECT_EQ(ClassifyAttachmentMIME(c.mime), c.want) << c.mime;

  EXPECT_EQ(String(AttachmentKind::Image), "image");
  EXPECT_EQ(String(AttachmentKind::Text), "text");
  EXPECT_EQ(String(AttachmentKind::Other), "other");
  // A value outside the enum's named members falls back to "other".
  EXPECT_EQ(String(static_cast<AttachmentKind>(7)), "other");
}

}  // namespace
}  // namespace velk::brainapi
