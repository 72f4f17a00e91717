// Attachments: the file dialog, sniffing, upload and download, and which files the
// page may read at all.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "app_fixture.hpp"

namespace velk::app {
namespace {

using testing::AppTest;
using testing::Reply;
using testing::Page;

// A session with no bus URL is enough, since attachments go only to the service.
TEST_F(AppTest, AttachmentOperations) {
  w.writeSession("");
  w.brain.reply("POST", "/api/attachments",
                Reply::JSON(R"({"attachment_id":"att-1","filename":"n.txt","mime_type":"text/plain","size_bytes":3,"created_at":"2026-01-01T00:00:00Z"})"));
  w.brain.reply("GET", "/api/attachments/att-1",
                Reply{.Body = "hi!", .ContentType = "text/plain; charset=utf-8",
                      .Headers = {{"Content-Disposition", R"(attachment; filename="n.txt")"}}});
  w.brain.reply("GET", "/api/attachments/empty", Reply{.Body = "", .ContentType = "application/octet-stream"});

  // Before the window exists there is no dialog to open.
  w.writeSession("");
  // With a null host there is no window yet, so picking answers "app not started" instead of
  // opening a dialog.
  auto early = std::make_unique<App>(w.dir.path());
  early->startup(nullptr);
  EXPECT_EQ(Page(*early).error("PickAttachmentPath"), "app not started");
  early->shutdown(nullptr);

  w.start();
  testing::TempDir files;  // the user's own files, outside the session directory
  // Bytes the sniffer classifies as an image.
  std::string png = testing::writeFile(files / "pic.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(32, '\0'));
  std::string json = testing::writeFile(files / "data.json", R"({"a": [1, 2, 3]})");
  std::string txt = testing::writeFile(files / "n.txt", "hi!");
  // Sniffing and upload read only picked paths, so each path goes through the dialog before it is
  // used.
  auto pick = [&](const std::string& path) {
    w.host->dialogAnswer = path;
    ASSERT_EQ(page->call("PickAttachmentPath")["value"], path);
  };
  struct Case {
    std::string path, kind, filename;
  } sniffs[] = {{png, "image", "pic.png"}, {json, "text", "data.json"}, {txt, "text", "n.txt"}};
  for (auto& c : sniffs) {
    pick(c.path);
    auto v = page->call("SniffAttachment", {c.path})["value"];
    EXPECT_EQ(v["kind"], c.kind) << c.path << " " << v.dump();
    EXPECT_EQ(v["filename"], c.filename);
  }
  // Picking a missing file succeeds; the failure appears when it is read, as open plus the
  // system's text.
  pick(files / "nope.bin");
  auto missing = page->error("SniffAttachment", {files / "nope.bin"});
  EXPECT_EQ(missing, "open " + (files / "nope.bin") + ": No such file or directory");

  EXPECT_EQ(page->call("UploadAttachment", {txt}).dump(),
            R"({"ok":true,"value":{"id":"att-1","mime_type":"text/plain","filename":"n.txt"}})");
  // The name comes from the Content-Disposition header, and data holds the body as encoded text.
  EXPECT_EQ(page->call("DownloadAttachment", {"att-1"}).dump(),
            R"({"ok":true,"value":{"data":"aGkh","mime_type":"text/plain; charset=utf-8","filename":"n.txt"}})");
  EXPECT_EQ(page->call("DownloadAttachment", {"empty"})["value"]["data"], "");

  // The dialog: its title and one filter; cancelled is an empty text; a failure is wrapped.
  w.host->dialogAnswer = std::string("/home/me/a.png");
  EXPECT_EQ(page->call("PickAttachmentPath").dump(), R"({"ok":true,"value":"/home/me/a.png"})");
  w.host->dialogAnswer = std::string();
  EXPECT_EQ(page->call("PickAttachmentPath").dump(), R"({"ok":true,"value":""})");
  w.host->dialogAnswer = fail("no display");
  EXPECT_EQ(page->error("PickAttachmentPath"), "open file dialog: no display");
  auto d = w.host->dialogs();
  // Four picks from the sniff loop and the missing file, plus three direct calls, make seven
  // dialogs.
  ASSERT_EQ(d.size(), 7u);
  EXPECT_EQ(d[0].title, "Attach a file");
  ASSERT_EQ(d[0].filters.size(), 1u);
  EXPECT_EQ(d[0].filters[0].name, "All files");
  EXPECT_EQ(d[0].filters[0].patterns, std::vector<std::string>{"*.*"});
}

// The page reads only what the user picked in this run's dialog, only regular files,
// and never the session directory: a FIFO would hang the call for ever, and the
// session file holds the refresh token.
TEST_F(AppTest, AttachmentsReadOnlyPickedRegularFiles) {
  w.writeSession("");
  w.brain.reply("POST", "/api/attachments",
                Reply::JSON(R"({"attachment_id":"att-1","filename":"n.txt","mime_type":"text/plain","size_bytes":3,"created_at":"2026-01-01T00:00:00Z"})"));
  w.start();
  testing::TempDir files;
  std::string txt = testing::writeFile(files / "n.txt", "hi!");
  std::string fifo = files / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string link = files / "session-link";
  // The link lives outside the session directory but points into it, so the refusal must go by the
  // resolved target.
  std::filesystem::create_symlink(w.dir / "config.json", link);

  struct Case {
    std::string path;
    bool picked;
    std::string want;
  } cases[] = {
      {txt, false, "not a file you picked"},
      {"/proc/self/environ", false, "not a file you picked"},
      {w.dir / "config.json", false, "not a file you picked"},
      {w.dir / "config.json", true, "files of the session directory cannot be attached"},
      {link, true, "files of the session directory cannot be attached"},
      {fifo, true, "open " + fifo + ": not a regular file"},
      {"/dev/zero", true, "open /dev/zero: not a regular file"},
      {files.path(), true, "open " + files.path() + ": not a regular file"},
  };
  // A path is picked only where the case says so; the unpicked cases must fail on that alone,
  // whatever the file is.
  for (auto& c : cases) {
    if (c.picked) {
      w.host->dialogAnswer = c.path;
      ASSERT_EQ(page->call("PickAttachmentPath")["value"], c.path);
    }
    EXPECT_EQ(page->error("SniffAttachment", {c.path}), c.want) << c.path;
    auto upload = page->error("UploadAttachment", {c.path});
    // Upload may add its own prefix, so only the ending of its error is compared.
    EXPECT_TRUE(upload.ends_with(c.want)) << c.path << ": " << upload;
  }
  EXPECT_EQ(w.brain.count(), 1u);  // the activity channel only: nothing was uploaded

  // Picking is per path: the picked file itself goes through.
  w.host->dialogAnswer = txt;
  ASSERT_EQ(page->call("PickAttachmentPath")["value"], txt);
  EXPECT_EQ(page->call("SniffAttachment", {txt})["value"]["kind"], "text");
  EXPECT_EQ(page->call("UploadAttachment", {txt})["value"]["id"], "att-1");
  EXPECT_EQ(w.brain.last().Parts.at(0).Content, "hi!");
}

}  // namespace
}  // namespace velk::app

namespace velk::app {
namespace {

using testing::AppTest;
using testing::Reply;

// Files dropped on the window count as chosen; pasted pictures upload from memory; a
// transfer cancelled by its id ends (even when the cancel came first); an export goes
// only where the save dialog pointed.
TEST_F(AppTest, DropsPastesTransfersAndExport) {
  w.writeSession("");
  // The reply echoes the uploaded part's filename, so the generated name of a pasted image can be
  // checked on the way back.
  w.brain.on("POST", "/api/attachments", [](const testing::RecordedRequest& r) {
    return Reply::JSON(R"({"attachment_id":"att-1","filename":")" + r.Parts.at(0).Filename +
                       R"(","mime_type":"text/plain","size_bytes":3,"created_at":"2026-01-01T00:00:00Z"})");
  });
  w.start();
  testing::TempDir files;
  std::string txt = testing::writeFile(files / "n.txt", "hi!");
  std::string other = testing::writeFile(files / "other.txt", "no");
  // Returns the payload of the last event with that name, or a null Json when there is none.
  auto lastEvent = [&](const std::string& name) {
    testing::Json found;
    for (auto& e : w.host->events()) {
      if (e.name == name) found = e.payload;
    }
    return found;
  };

  // The list is CRLF-separated. The file URL becomes a path that counts as picked, and the web URL
  // is refused with its reason; the coordinates arrive as doubles 12.0 and 34.0.
  w.app->filesGiven({.source = "drop", .x = 12, .y = 34, .uriList = "file://" + txt + "\r\nhttps://example.com/x\r\n"});
  EXPECT_EQ(lastEvent("velk:files").dump(),
            R"({"source":"drop","x":12.0,"y":34.0,"paths":[")" + txt +
                R"("],"refused":["https://example.com/x: only files on this computer can be attached"]})");
  EXPECT_EQ(page->call("UploadAttachmentWithProgress", {txt, "up-1"})["value"]["id"], "att-1");
  // other.txt was never dropped or picked, so it is refused.
  EXPECT_EQ(page->error("UploadAttachmentWithProgress", {other, "up-2"}), "not a file you picked");
  // Progress is reported by transfer id, so an empty id is refused.
  EXPECT_EQ(page->error("UploadAttachmentWithProgress", {txt, ""}), "empty transfer id");

  // Cancelling an id that has no transfer yet still succeeds and is remembered, so the later
  // upload with that id ends with ErrCanceled, wrapped by the upload.
  EXPECT_EQ(page->call("CancelTransfer", {"up-3"}).dump(), R"({"ok":true})");
  auto cancelled = page->error("UploadAttachmentWithProgress", {txt, "up-3"});
  EXPECT_TRUE(cancelled.starts_with("upload attachment: ")) << cancelled;
  EXPECT_TRUE(cancelled.ends_with(ErrCanceled.text())) << cancelled;

  // The pasted bytes stay in memory under a token; the event reports a generated name and the byte
  // count, 10 here.
  w.app->pastedImage("\x89PNG-bytes");
  auto pasted = lastEvent("velk:files")["pasted"];
  ASSERT_EQ(pasted.size(), 1u);
  std::string token = pasted[0]["token"];
  std::string name = pasted[0]["filename"];
  EXPECT_TRUE(name.starts_with("pasted-image-") && name.ends_with(".png")) << name;
  EXPECT_EQ(pasted[0]["size"], 10);
  EXPECT_EQ(page->call("UploadPastedFile", {token, "up-4"})["value"]["filename"], name);
  EXPECT_EQ(w.brain.last().Parts.at(0).Content, "\x89PNG-bytes");
  // A token that was never issued is refused.
  EXPECT_EQ(page->error("UploadPastedFile", {"pasted-999", "up-5"}), "not something you pasted");

  const std::string md = "# Talk\n\n> hi\n";
  w.host->saveAnswer = files / "Talk.md";
  // The content is written to the path the save dialog returned, and that path is the value.
  EXPECT_EQ(page->call("ExportConversation", {"Talk.md", md})["value"], files / "Talk.md");
  EXPECT_EQ(testing::readFile(files / "Talk.md"), md);
  // A cancelled save dialog gives "" and writes nothing.
  w.host->saveAnswer = std::string();
  EXPECT_EQ(page->call("ExportConversation", {"Talk.md", md}).dump(), R"({"ok":true,"value":""})");
  // The session directory is refused for writing as it is for reading.
  w.host->saveAnswer = w.dir / "config.json";
  EXPECT_EQ(page->error("ExportConversation", {"Talk.md", md}), "files of the session directory cannot be written");
  w.host->saveAnswer = fail("no display");
  EXPECT_EQ(page->error("ExportConversation", {"Talk.md", md}), "save file dialog: no display");
  // The dialog title carries the suggested file name.
  EXPECT_EQ(w.host->dialogs().back().title, "Export conversation: Talk.md");
}

}  // namespace
}  // namespace velk::app
