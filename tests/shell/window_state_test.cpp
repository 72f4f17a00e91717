// The window's saved state: the key file's round trip, fitting a saved size to the
// monitor, and what a damaged file or an unwritable directory does.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "shell/window_state.hpp"
#include "support/logcapture.hpp"
#include "support/scratch.hpp"

namespace velk::shell {
namespace {

using Json = nlohmann::ordered_json;
using testing::LogCapture;
using testing::TempDir;

// The draft text holds a newline, quotes, "=" and brackets, which are characters with meaning in a
// key file, so the round trip checks that they are escaped and read back.
const Json kPage = Json::parse(R"({"version":1,"panes":{"1":"conv-a"},"drafts":{"conv-a":{"text":"line one\nline \"two\" = [x]"}}})");

TEST(WindowState, RoundTrip) {
  TempDir dir;
  // The path is derived from the configuration directory and placed under the given state root.
  const std::string path = stateFilePath("/home/ada/.config/velk", dir.path());
  {
    // Before anything is saved, geometry is Geometry{} and the page is JSON null.
    WindowState state(path, "/home/ada/.config/velk");
    EXPECT_EQ(state.geometry(), Geometry{});
    EXPECT_TRUE(state.page().is_null());
    // The first four fields are width, height, x and y. The fifth says whether the position
    // counts, as the "no position" clamp case shows.
    state.setGeometry({1300, 850, 40, 25, true, true});
    ASSERT_TRUE(state.setPage(kPage));
    ASSERT_TRUE(state.save());
  }
  // The saved file is readable only by its owner, and the velk-zuzo directory created for it is
  // private to its owner too.
  EXPECT_EQ(testing::modeOf(path) & 0777, 0600u);
  EXPECT_EQ(testing::modeOf(dir / "velk-zuzo") & 0777, 0700u);
  EXPECT_NE(testing::readFile(path).find("/home/ada/.config/velk"), std::string::npos);

  WindowState again(path, "/home/ada/.config/velk");
  EXPECT_EQ(again.geometry(), (Geometry{1300, 850, 40, 25, true, true}));
  EXPECT_EQ(again.page(), kPage);
}

TEST(WindowState, EachConfigurationHasItsOwnFile) {
  EXPECT_EQ(stateFilePath("/a/velk", "/state"), stateFilePath("/a/velk", "/state"));
  EXPECT_NE(stateFilePath("/a/velk", "/state"), stateFilePath("/b/velk", "/state"));
  // The same configuration directory always maps to the same file, and a different one maps to a
  // different file, both under <root>/velk-zuzo/state-.
  EXPECT_TRUE(stateFilePath("/a/velk", "/state").starts_with("/state/velk-zuzo/state-"));
}

TEST(WindowState, PageDocumentsRefused) {
  TempDir dir;
  WindowState state(dir / "s.ini", "/c");
  struct Case {
    const char* name;
    Json doc;
  } cases[] = {
      {"not an object", Json::array({1})},
      {"no version", Json{{"panes", Json::object()}}},
      {"version zero", Json{{"version", 0}}},
      {"version as text", Json{{"version", "1"}}},
      {"too large", Json{{"version", 1}, {"drafts", std::string(kPageStateLimit, 'x')}}},
  };
  // setPage refuses a document that is not an object, one without a version, one whose version is
  // not a positive number, and one whose size reaches kPageStateLimit. A refused document never
  // replaces the stored page.
  for (const auto& c : cases) {
    EXPECT_FALSE(state.setPage(c.doc)) << c.name;
  }
  EXPECT_TRUE(state.page().is_null());
}

TEST(WindowState, ClampToMonitor) {
  // In the "hangs off the right edge" case, a window 1000 wide at x 900 on this 1280-wide monitor
  // moves to x 1280-1000=280, and y 300 with height 700 moves to 800-700=100.
  const Rect monitor{0, 0, 1280, 800};
  const Rect right{1280, 0, 1920, 1080};
  struct Case {
    const char* name;
    Geometry saved;
    Rect area;
    Geometry want;
  } cases[] = {
      {"fits: unchanged", {1000, 700, 100, 50, true, false}, monitor, {1000, 700, 100, 50, true, false}},
      {"larger than the monitor: shrinks to it", {2560, 1600, 0, 0, true, false}, monitor, {1280, 800, 0, 0, true, false}},
      {"hangs off the right edge: moved back", {1000, 700, 900, 300, true, false}, monitor, {1000, 700, 280, 100, true, false}},
      {"above and left of the monitor", {800, 600, -500, -40, true, false}, monitor, {800, 600, 0, 0, true, false}},
      {"on a second monitor", {1000, 700, 1500, 100, true, true}, right, {1000, 700, 1500, 100, true, true}},
      {"no position: only the size", {3000, 700, 0, 0, false, false}, monitor, {1280, 700, 0, 0, false, false}},
      {"nothing saved", {}, monitor, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clampToMonitor(c.saved, c.area), c.want) << c.name;
  }
}

// A damaged file is logged once, set aside where the user can find it, and the next
// save starts a new one beside it.
TEST(WindowState, DamagedFilesAreSetAside) {
  struct Case {
    const char* name;
    std::string content;
  } cases[] = {
      {"not a key file", "\x01\x02 this is not [a key file\n"},
      {"a size that is no number", "[window]\nwidth=wide\nheight=700\n"},
      {"a page state that is no JSON", "[page]\nstate={\"version\":1,\n"},
      {"a page state without a version", "[page]\nstate={\"panes\":{}}\n"},
  };
  // Each case covers one kind of damage: a file that does not parse, a value that does not parse,
  // or a page state that is invalid. Every one yields defaults, one log line, and the original
  // bytes moved to state.ini.bad-<suffix>.
  for (const auto& c : cases) {
    TempDir dir;
    const std::string path = dir / "state.ini";
    testing::writeFile(path, c.content);
    LogCapture logs;
    WindowState state(path, "/c");
    EXPECT_EQ(state.geometry(), Geometry{}) << c.name;
    EXPECT_TRUE(state.page().is_null()) << c.name;
    EXPECT_EQ(logs.count("saved state " + path + " unreadable"), 1) << c.name << "\n" << logs.all();
    auto aside = testing::entriesWithPrefix(dir.path(), "state.ini.bad-");
    ASSERT_EQ(aside.size(), 1u) << c.name;
    EXPECT_EQ(testing::readFile(dir / aside[0]), c.content) << c.name;

    state.setGeometry({900, 600, 0, 0, false, false});
    ASSERT_TRUE(state.save()) << c.name;
    EXPECT_EQ(WindowState(path, "/c").geometry(), (Geometry{900, 600, 0, 0, false, false})) << c.name;
    // The new save writes a fresh state.ini and leaves the set-aside copy byte for byte as it was.
    EXPECT_EQ(testing::readFile(dir / aside[0]), c.content) << c.name;
  }
}

// What cannot be read cannot be moved either when its directory is read-only: it is
// left alone rather than replaced.
TEST(WindowState, UnreadableFileThatCannotBeMovedIsNotReplaced) {
  // Permission bits do not bind root, so chmod 0500 would not stop the move and the test would
  // prove nothing.
  if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  TempDir dir;
  const std::string sub = dir / "ro";
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  const std::string path = testing::writeFile(sub + "/state.ini", "[window]\nwidth=x\n");
  // With the directory read-only, the damaged file cannot be renamed aside. The state logs that it
  // is left as it is, and save then refuses rather than overwriting it.
  ASSERT_EQ(chmod(sub.c_str(), 0500), 0);
  LogCapture logs;
  WindowState state(path, "/c");
  EXPECT_EQ(logs.count("it is left as it is"), 1) << logs.all();
  EXPECT_FALSE(state.save());
  // Write permission is restored before the file is read back to confirm it is untouched.
  chmod(sub.c_str(), 0700);
  EXPECT_EQ(testing::readFile(path), "[window]\nwidth=x\n");
}

// The state directory cannot be made (a file stands where it would go): the program
// goes on, and says so once however often it saves.
TEST(WindowState, UnwritableDirectoryIsLoggedOnce) {
  TempDir dir;
  // A regular file named velk-zuzo stands where the state directory would be created, so every
  // write fails.
  testing::writeFile(dir / "velk-zuzo", "a file, not a directory");
  const std::string path = stateFilePath("/c", dir.path());
  LogCapture logs;
  WindowState state(path, "/c");
  state.setGeometry({900, 600, 0, 0, false, false});
  for (int i = 0; i < 3; ++i) {
    auto st = state.setPage(Json{{"version", 1}, {"n", i}});
    // setPage also writes the file, so each call returns the error, yet the log line appears only
    // once across all three calls and the save.
    ASSERT_FALSE(st);
    EXPECT_TRUE(st.error().text().starts_with("saved state not written: ")) << st.error().text();
  }
  EXPECT_FALSE(state.save());
  EXPECT_EQ(logs.count("velk-zuzo: saved state not written to " + path), 1) << logs.all();
  // The last document accepted in memory is kept even though none of them reached the disk.
  EXPECT_EQ(state.page(), (Json{{"version", 1}, {"n", 2}}));  // kept in memory all the same
}

}  // namespace
}  // namespace velk::shell
