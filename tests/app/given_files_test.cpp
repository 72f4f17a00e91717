// Files dropped on the window or pasted: which are taken, and the texts of the rest.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "app/given_files.hpp"
#include "support/scratch.hpp"

namespace velk::app {
namespace {

// sortGivenFiles splits a URI list into accepted local paths and refusal texts, given the session
// directory and this machine's host name; both results are compared as ordered vectors, so order
// counts.
TEST(GivenFilesTest, SortsAUriList) {
  testing::TempDir dir;
  const std::string root = dir.path();
  // Each file gets one byte, and the returned root-joined path is the exact form expected in
  // got.paths.
  auto write = [&](const std::string& name) {
    std::ofstream(root + "/" + name) << "x";
    return root + "/" + name;
  };
  const std::string spaced = write("My Report.txt");
  const std::string accented = write("résumé.md");
  const std::string plain = write("a.txt");
  // A folder, a FIFO and a session directory holding a file supply the refusal cases beside the
  // regular files.
  ASSERT_EQ(::mkdir((root + "/folder").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((root + "/pipe").c_str(), 0600), 0);
  ASSERT_EQ(::mkdir((root + "/session").c_str(), 0700), 0);
  write("session/session.json");
  const std::string u = "file://" + root;

  struct Case {
    const char* name;
    std::string list;
    std::vector<std::string> paths;
    std::vector<std::string> refused;
  };
  // A URI that is not a plain local file reference (another host, another scheme, a malformed or
  // slash-encoding escape) is refused by its full text, while an entry that was looked up is named
  // by its last component; the repeated a.txt and the localhost and velkhost pair each yield one
  // path.
  const Case cases[] = {
      {"spaces and UTF-8, escaped", u + "/My%20Report.txt\r\n" + u + "/r%C3%A9sum%C3%A9.md\r\n", {spaced, accented}, {}},
      {"comments, blank lines, LF only, a repeat", "# from the file manager\n\n" + u + "/a.txt\n" + u + "/a.txt\n",
       {plain}, {}},
      {"this machine named as host", "file://localhost" + root + "/a.txt\nfile://velkhost" + root + "/a.txt", {plain}, {}},
      {"another machine", "file://elsewhere" + root + "/a.txt", {}, {"file://elsewhere" + root + "/a.txt: only files on this computer can be attached"}},
      {"other schemes", "https://example.com/a.png\nsmb://share/a.txt",
       {},
       {"https://example.com/a.png: only files on this computer can be attached",
        "smb://share/a.txt: only files on this computer can be attached"}},
      {"a folder, kept apart from the rest", u + "/folder\n" + u + "/a.txt", {plain},
       {"folder is a folder: only files can be attached"}},
      {"a FIFO", u + "/pipe", {}, {"pipe is not a regular file"}},
      {"a missing file", u + "/gone.txt", {}, {"gone.txt: No such file or directory"}},
      {"the session directory", u + "/session/session.json\n" + u + "/a.txt", {plain},
       {"session.json: files of the session directory cannot be attached"}},
      {"a bad escape", u + "/a%2.txt\n" + u + "/a%2Fb", {},
       {"file://" + root + "/a%2.txt: only files on this computer can be attached",
        "file://" + root + "/a%2Fb: only files on this computer can be attached"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = sortGivenFiles(c.list, root + "/session", "velkhost");
    EXPECT_EQ(got.paths, c.paths);
    EXPECT_EQ(got.refused, c.refused);
  }
}

}  // namespace
}  // namespace velk::app
