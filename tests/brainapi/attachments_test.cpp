/*
 * Tests the brain client's attachment upload and download against a FakeBrain, which records each
 * request and replays the configured reply. An upload sends the file as a single multipart part
 * and fails before any request if the path is not a regular file. A download returns the body in
 * an encoded form, along with the Content-Type and a file name that filenameFromDisposition
 * reduces to a bare base name. Error texts name the failing step and carry the HTTP status.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "brainapi/client.hpp"
#include "support/fake_brain.hpp"
#include "support/scratch.hpp"

namespace velk::brainapi {
namespace {

using testing::FakeBrain;
using testing::Reply;
namespace fs = std::filesystem;

// The client uses a static token, so each request should carry "Bearer tok".
struct AttachmentsTest : ::testing::Test {
  FakeBrain brain;
  Client client{brain.url(),
                std::make_shared<oauth2::StaticTokenSource>(oauth2::Token{.AccessToken = "tok"})};
  Context ctx = Context::Background();
  testing::TempDir dir;
};

TEST_F(AttachmentsTest, UploadSendsTheBaseNameAndBytes) {
  brain.reply("POST", "/api/attachments",
              Reply::JSON(R"({"attachment_id":"a1","filename":"My Report.pdf","mime_type":"application/pdf",)"
                          R"("size_bytes":7,"created_at":"2024-01-01T00:00:00Z"})"));
  auto file = dir / "My Report.pdf";
  // The content includes a NUL, so an upload that stopped at the first zero byte would fail the
  // comparison below.
  std::ofstream(file, std::ios::binary) << std::string("%PDF\0x\n", 7);

  auto up = client.UploadAttachment(ctx, file);
  ASSERT_TRUE(up) << up.error().text();
  EXPECT_EQ(up->AttachmentID, "a1");
  EXPECT_EQ(up->SizeBytes, 7);
  auto req = brain.last();
  // The upload sets its own multipart Content-Type with a boundary and sends no Accept header.
  EXPECT_TRUE(req.header1("Content-Type").starts_with("multipart/form-data; boundary="));
  EXPECT_FALSE(req.hasHeader("Accept"));
  EXPECT_EQ(req.header1("Authorization"), "Bearer tok");
  ASSERT_EQ(req.Parts.size(), 1u);
  EXPECT_EQ(req.Parts[0].Name, "file");
  EXPECT_EQ(req.Parts[0].Filename, "My Report.pdf");
  // The part's Filename is the file's base name, and its type is application/octet-stream whatever
  // the extension.
  EXPECT_EQ(req.Parts[0].ContentType, "application/octet-stream");
  EXPECT_EQ(req.Parts[0].Content, std::string("%PDF\0x\n", 7));
}

// The file is streamed from disk in pieces; what arrives is the file exactly.
TEST_F(AttachmentsTest, UploadStreamsALargeFile) {
  brain.reply("POST", "/api/attachments",
              Reply::JSON(R"({"attachment_id":"a2","filename":"big.bin","mime_type":"application/octet-stream",)"
                          R"("size_bytes":1,"created_at":"2024-01-01T00:00:00Z"})"));
  std::string data(3 * 1024 * 1024 + 7, '\0');
  // The byte value depends on the position and on the 4096-byte block, so a missing, repeated or
  // reordered piece changes the received content; the size is 3 MiB plus 7 bytes, which leaves a
  // partial final piece.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 131 + i / 4096);
  auto file = dir / "big.bin";
  std::ofstream(file, std::ios::binary) << data;
  auto up = client.UploadAttachment(ctx, file);
  ASSERT_TRUE(up) << up.error().text();
  auto req = brain.last();
  ASSERT_EQ(req.Parts.size(), 1u);
  EXPECT_EQ(req.Parts[0].Filename, "big.bin");
  EXPECT_TRUE(req.Parts[0].Content == data) << "content differs, " << req.Parts[0].Content.size() << " bytes";
}

TEST_F(AttachmentsTest, UploadFailures) {
  auto gone = client.UploadAttachment(ctx, dir / "removed.txt");
  ASSERT_FALSE(gone);
  // A missing file fails while opening, before any request is made, so the fake brain has counted
  // none.
  EXPECT_EQ(gone.error().text(), "open file: open " + (dir / "removed.txt") + ": No such file or directory");
  EXPECT_EQ(brain.count(), 0u);

  auto folder = client.UploadAttachment(ctx, dir.path());
  ASSERT_FALSE(folder);
  // A directory opens but is refused as not a regular file.
  EXPECT_EQ(folder.error().text(), "open file: open " + dir.path() + ": not a regular file");

  auto file = dir / "big.bin";
  std::ofstream(file) << "data";
  brain.reply("POST", "/api/attachments", Reply{.Status = 413, .Body = "too large", .ContentType = "text/plain"});
  auto refused = client.UploadAttachment(ctx, file);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text(), "upload attachment: velk-brain returned HTTP 413: too large");
  // The 413 is kept as an HTTPError payload inside the wrapped error, so as<> can still read its
  // Status.
  EXPECT_EQ(as<brainclient::HTTPError>(refused.error())->Status, 413);
}

TEST_F(AttachmentsTest, Download) {
  struct Case {
    const char* name;
    Reply reply;
    std::string wantData, wantMime, wantFilename, wantErr;
  } cases[] = {
      {"quoted name", Reply{.Body = "hello", .ContentType = "text/plain; charset=utf-8",
                            .Headers = {{"Content-Disposition", "attachment; filename=\"a b.txt\""}}},
       "aGVsbG8=", "text/plain; charset=utf-8", "a b.txt", ""},
      {"bare name", Reply{.Body = "hi", .ContentType = "image/png",
                          .Headers = {{"Content-Disposition", "attachment; filename=a.txt; size=5"}}},
       "aGk=", "image/png", "a.txt; size=5", ""},
      {"no disposition, empty type", Reply{.Body = "x", .ContentType = ""}, "eA==", "", "", ""},
      {"zero bytes", Reply{.ContentType = "application/octet-stream"}, "", "application/octet-stream", "", ""},
      {"404", Reply{.Status = 404, .Body = "missing", .ContentType = "text/plain"}, "", "", "",
       "get attachment: HTTP 404: bWlzc2luZw=="},
      {"401 is a plain status", Reply{.Status = 401, .ContentType = ""}, "", "", "", "get attachment: HTTP 401: "},
  };
  for (const auto& c : cases) {
    // The id "id/1" is path-escaped, so the request goes to a single path segment, "id%2F1".
    brain.reply("GET", "/api/attachments/id%2F1", c.reply);
    auto blob = client.GetAttachment(ctx, "id/1");
    EXPECT_EQ(brain.last().Target, "/api/attachments/id%2F1");
    EXPECT_FALSE(brain.last().hasHeader("Accept")) << c.name;
    if (!c.wantErr.empty()) {
      ASSERT_FALSE(blob) << c.name;
      EXPECT_EQ(blob.error().text(), c.wantErr) << c.name;
      continue;
    }
    ASSERT_TRUE(blob) << c.name << ": " << blob.error().text();
    EXPECT_EQ(blob->Data, c.wantData) << c.name;
    EXPECT_EQ(blob->MimeType, c.wantMime) << c.name;
    EXPECT_EQ(blob->Filename, c.wantFilename) << c.name;
  }

  // The fake drops the connection after 10 bytes of a 5000-byte body, so the failure happens while
  // reading, not in the request.
  brain.reply("GET", "/api/attachments/cut", Reply{.Body = std::string(5000, 'a'), .DropAfter = 10});
  auto cut = client.GetAttachment(ctx, "cut");
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().text().starts_with("read attachment: ")) << cut.error().text();

  // A client whose base URL gets no answer fails with a transport error under the "get attachment:
  // http: " prefix.
  Client nowhere("http://127.0.0.1:1", client.Tokens);
  auto down = nowhere.GetAttachment(ctx, "x");
  ASSERT_FALSE(down);
  EXPECT_TRUE(down.error().text().starts_with("get attachment: http: ")) << down.error().text();
}

TEST(Disposition, FileName) {
  struct Case {
    const char* header;
    const char* want;
  } cases[] = {
      {R"(attachment; filename="a b.txt")", "a b.txt"},
      {R"(attachment; filename="")", ""},
      {"attachment; filename=a.txt; size=5", "a.txt; size=5"},
      {R"(attachment; filename="a.txt)", R"("a.txt)"},
      {"attachment; filename*=UTF-8''a.txt", ""},
      {R"(attachment; filename*=UTF-8''x; filename="y.txt")", "y.txt"},
      {"attachment; FILENAME=a.txt", ""},
      {"", ""},
      {"filename=", ""},
      {R"(attachment; filename="../../.bashrc")", ".bashrc"},
      {R"(attachment; filename="/etc/passwd")", "passwd"},
      {R"(attachment; filename="..\..\win.ini")", "win.ini"},
      {"attachment; filename=dir/..", ""},
      {R"(attachment; filename=".")", ""},
      {R"(attachment; filename="a/")", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(filenameFromDisposition(c.header), c.want) << c.header;
}

}  // namespace
}  // namespace velk::brainapi
