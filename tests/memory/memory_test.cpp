// The local memory on real SQLite files.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <string>
#include <vector>

#include "base/format.hpp"
#include "memory/memory.hpp"
#include "support/logcapture.hpp"
#include "support/scratch.hpp"

namespace velk::memory {
namespace {

using testing::LogCapture;
using testing::TempDir;

/// A raw connection for looking into a file as it is on disk.
struct Raw {
  // A separate SQLite connection, so a test sees what is committed in the file, independent of
  // Memory's own connection.
  explicit Raw(const std::string& path) { EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK); }
  ~Raw() { sqlite3_close(db); }
  std::string text(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    std::string out;
    // Returns the first column of the first row, or an empty string when there is no row or the
    // value is NULL.
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0)) out = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return out;
  }
  void exec(const std::string& sql) { EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
  sqlite3* db = nullptr;
};

// The event_id is built from turn, type and n, so equal arguments give the same event, which is
// how replays are made.
std::string event(const std::string& conv, const std::string& turn, const std::string& type, int n = 0) {
  return strfmt(R"({"event_id":"%s-%s-%d","event_type":"%s","conversation_id":"%s","payload":{"turn_id":"%s","step_number":%d}})",
                turn, type, n, type, conv, turn, n);
}

// Turns differ only in id, answer and blocks; the other fields are fixed.
Turn turn(const std::string& id, const std::string& answer, const std::string& blocks = "") {
  return Turn{id, 1, "question " + id, answer, blocks, "", "zuzo", "2026-12-17 10:00", ""};
}

std::vector<std::string> turnIDs(const Stored& s) {
  std::vector<std::string> out;
  for (const auto& t : s.turns) out.push_back(t.turn_id);
  return out;
}

TEST(Memory, KeepsWhatWasSeenAcrossRuns) {
  TempDir home;
  const std::string dir = home / "m";
  {
    auto m = Memory::open(dir);
    ASSERT_TRUE(m);
    m->keepList({{"c1", R"({"id":"c1","name":"One"})"}, {"c2", R"({"id":"c2","name":"Two"})"}});
    m->keepHistory("c1", {turn("t1", "x\ny", R"([{"type":"code","language":"go","lines":["x","y"]}])"), turn("t2", "b")});
    m->keepEvent(event("c1", "t1", "activity.tool_start", 1));
    m->keepEvent(event("c1", "t1", "activity.llm_end", 2));
    m->keepEvent(event("c1", "t1", "activity.llm_end", 2));  // replayed: kept once
    m->keepEvent("not json");  // never an event: dropped
    m->keepEvent(R"({"event_type":"attention.clarification","conversation_id":"c1","payload":{"clarification_id":"k"}})");
  }  // closing writes what was queued
  // Only the owner may use the directory (0700) and the file (0600).
  EXPECT_EQ(testing::modeOf(dir) & 0777, 0700u);
  EXPECT_EQ(testing::modeOf(memoryFile(dir)) & 0777, 0600u);

  auto m = Memory::open(dir);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->list(), (std::vector<std::string>{R"({"id":"c1","name":"One"})", R"({"id":"c2","name":"Two"})"}));
  auto c1 = m->conversation("c1");
  ASSERT_TRUE(c1);
  EXPECT_EQ(turnIDs(*c1), (std::vector<std::string>{"t1", "t2"}));
  EXPECT_EQ(c1->turns[0].blocks, R"([{"type":"code","language":"go","lines":["x","y"]}])");
  EXPECT_EQ(c1->turns[0].answer, "x\ny");
  // Three events are expected: the tool start, one llm_end (the replay is dropped) and the
  // clarification; the non-JSON line is not kept.
  ASSERT_EQ(c1->events.size(), 3u);
  EXPECT_EQ(c1->events[0], event("c1", "t1", "activity.tool_start", 1));
  // c2 is listed but was given no history, so it has no turns.
  EXPECT_TRUE(m->conversation("c2")->turns.empty());
}

TEST(Memory, TheServiceWinsAndTurnsKeepTheirRows) {
  TempDir home;
  auto m = Memory::open(home / "m");
  ASSERT_TRUE(m);
  m->keepList({{"c1", "{}"}, {"gone", "{}"}});
  m->keepHistory("gone", {turn("g1", "a")});
  m->keepHistory("c1", {turn("t1", "old"), turn("t2", "b"), turn("t3", "c")});
  m->keepEvent(event("c1", "t2", "activity.tool_start"));
  m->flush();
  Raw raw(memoryFile(home / "m"));
  // The row id of t1 is kept to show later that a changed turn is updated in place, not deleted
  // and inserted again.
  const std::string t1Row = raw.text("SELECT id FROM turns WHERE turn_id = 't1'");

  // The service no longer lists t2, changed t1's answer, and a turn t4 started while its
  // history was on the way: t4's events stay.
  m->keepEvent(event("c1", "t4", "activity.tool_start"));
  // The new history replaces the old order and drops t2 along with its events, while t4, which is
  // absent from any history, keeps its event.
  m->keepHistory("c1", {turn("t3", "c"), turn("t1", "new")});
  m->keepList({{"c1", "{}"}});
  m->flush();

  auto c1 = m->conversation("c1");
  EXPECT_EQ(turnIDs(*c1), (std::vector<std::string>{"t3", "t1"}));
  EXPECT_EQ(c1->turns[1].answer, "new");
  EXPECT_EQ(c1->events, (std::vector<std::string>{event("c1", "t4", "activity.tool_start")}));
  EXPECT_EQ(raw.text("SELECT id FROM turns WHERE turn_id = 't1'"), t1Row);
  // A conversation the service no longer lists is forgotten whole.
  EXPECT_EQ(m->list(), (std::vector<std::string>{"{}"}));
  EXPECT_EQ(raw.text("SELECT count(*) FROM turns WHERE conversation_id = 'gone'"), "0");
}

TEST(Memory, KeepsTheNewestEventsOfATurn) {
  TempDir home;
  auto m = Memory::open(home / "m");
  ASSERT_TRUE(m);
  // Turn t gets kEventsPerTurn + 5 events, numbered 0 upward; one more event goes to a second
  // turn.
  for (int i = 0; i < kEventsPerTurn + 5; ++i) m->keepEvent(event("c", "t", "activity.tool_start", i));
  m->keepEvent(event("c", "other", "activity.tool_start", 0));
  m->flush();
  auto c = m->conversation("c");
  // Only turn t is capped: kEventsPerTurn of its events remain, plus the other turn's one event.
  ASSERT_EQ(c->events.size(), static_cast<std::size_t>(kEventsPerTurn + 1));
  // The five oldest (0 to 4) were dropped, so the newest kept events begin at number 5.
  EXPECT_EQ(c->events.front(), event("c", "t", "activity.tool_start", 5));
}

TEST(Memory, ForgetsWhatWasLastSeenBeforeTheCutoff) {
  TempDir home;
  auto m = Memory::open(home / "m");
  ASSERT_TRUE(m);
  m->keepList({{"c", "{}"}});
  m->keepHistory("c", {turn("t", "a")});
  m->keepEvent(event("c", "t", "activity.tool_start"));
  m->flush();
  {
    Raw raw(memoryFile(home / "m"));
    // Backdates every row's seen_at to 100, so forgetBefore(200) finds all of them older than the
    // cutoff.
    raw.exec("UPDATE events SET seen_at = 100; UPDATE turns SET seen_at = 100; UPDATE conversations SET seen_at = 100");
  }
  m->forgetBefore(200);
  m->flush();
  EXPECT_TRUE(m->list().empty());
  EXPECT_TRUE(m->conversation("c")->turns.empty());
  EXPECT_TRUE(m->conversation("c")->events.empty());
}

TEST(Memory, BringsAnOlderSchemaUpToDate) {
  TempDir home;
  const std::string dir = home / "m";
  std::filesystem::create_directories(dir);
  {
    Raw raw(memoryFile(dir));
    // Writes a file in the old schema from a fixture; open must migrate it.
    raw.exec(testing::readFile(VELK_MEMORY_FIXTURES "/schema1.sql"));
  }
  auto m = Memory::open(dir);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->list(), (std::vector<std::string>{R"({"id":"c1","name":"Old"})"}));
  auto c1 = m->conversation("c1");
  ASSERT_EQ(c1->turns.size(), 1u);
  EXPECT_EQ(c1->turns[0].answer, "plain answer");
  EXPECT_EQ(c1->turns[0].blocks, "");
  // The new schema's parts work on the migrated file, and the turn kept its row.
  m->keepHistory("c1", {turn("t1", "a", "[]")});
  m->keepEvent(event("c1", "t1", "activity.tool_start"));
  m->flush();
  Raw raw(memoryFile(dir));
  EXPECT_EQ(raw.text("PRAGMA user_version"), std::to_string(kSchemaVersion));
  // "7" is the row id the fixture gave t1, unchanged by migration and by the new history.
  EXPECT_EQ(raw.text("SELECT id FROM turns WHERE turn_id = 't1'"), "7");
  EXPECT_EQ(m->conversation("c1")->events.size(), 1u);
}

TEST(Memory, SetsAnUnreadableFileAsideAndStartsEmpty) {
  struct Case {
    const char* name;
    std::function<void(const std::string& file)> spoil;
  } cases[] = {
      {"not a database", [](const std::string& f) { testing::writeFile(f, std::string(8192, 'x')); }},
      {"truncated",
       [](const std::string& f) {
         {
           Raw raw(f);
           // DELETE journal mode keeps all data in the main file; 2000 rows of 200 random bytes
           // make it far larger than the 40000 bytes it is cut to.
           raw.exec("PRAGMA journal_mode = DELETE; CREATE TABLE t(x); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000)"
                    " INSERT INTO t SELECT randomblob(200) FROM n");
         }
         ASSERT_EQ(::truncate(f.c_str(), 40000), 0);
       }},
  };
  for (const auto& c : cases) {
    TempDir home;
    const std::string dir = home / "m";
    std::filesystem::create_directories(dir);
    c.spoil(memoryFile(dir));
    LogCapture logs;
    auto m = Memory::open(dir);
    ASSERT_TRUE(m) << c.name;
    EXPECT_EQ(logs.count("unreadable"), 1) << c.name;
    // The spoiled file is moved aside under a "memory.sqlite.bad-" name, exactly once, and a fresh
    // file takes its place.
    EXPECT_EQ(testing::entriesWithPrefix(dir, "memory.sqlite.bad-").size(), 1u) << c.name;
    m->keepList({{"c", "{}"}});
    m->flush();
    EXPECT_EQ(m->list().size(), 1u) << c.name;
  }
}

TEST(Memory, LeavesANewerSchemaAlone) {
  TempDir home;
  const std::string dir = home / "m";
  std::filesystem::create_directories(dir);
  {
    Raw raw(memoryFile(dir));
    // A user_version that open treats as newer than it knows.
    raw.exec("PRAGMA journal_mode = DELETE; CREATE TABLE future(x); PRAGMA user_version = 99");
  }
  const std::string before = testing::readFile(memoryFile(dir));
  LogCapture logs;
  EXPECT_FALSE(Memory::open(dir));
  EXPECT_EQ(logs.count("newer version; running without it"), 1);
  // Open must refuse the file without changing a byte of it.
  EXPECT_EQ(testing::readFile(memoryFile(dir)), before);
}

TEST(Memory, AFullDiskSwitchesItOffForTheRun) {
  TempDir home;
  LogCapture logs;
  // A file that may not grow past a few pages stands in for a full disk.
  auto m = Memory::open(home / "m", Store::Options{.maxPages = 12});
  ASSERT_TRUE(m);
  const std::string big(4000, 'a');
  std::vector<Turn> turns;
  for (int i = 0; i < 100; ++i) turns.push_back(turn("t" + std::to_string(i), big));
  m->keepHistory("c", turns);
  m->flush();
  EXPECT_FALSE(m->on());
  EXPECT_EQ(logs.count("local memory off for this run"), 1);
  // Off: nothing more is queued or read, and nothing more is said.
  m->keepEvent(event("c", "t", "activity.tool_start"));
  m->keepList({{"c", "{}"}});
  m->flush();
  EXPECT_TRUE(m->list().empty());
  EXPECT_FALSE(m->conversation("c"));
  // Only the one "local memory off" line was logged, and the turn text never appears in the log.
  EXPECT_EQ(logs.count("local memory"), 1);
  EXPECT_EQ(logs.all().find(big.substr(0, 100)), std::string::npos);
}

TEST(Memory, AKillDuringWritesLosesAtMostTheLastBatch) {
  TempDir home;
  const std::string dir = home / "m";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // The child writes without end and is killed mid-write; the parent then checks what survived on
  // disk.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    auto m = Memory::open(dir);
    // Exit status 2 ends the child normally, which fails the WIFSIGNALED check in the parent.
    if (!m) ::_exit(2);
    for (int batch = 0;; ++batch) {
      // Each batch queues 500 events for one turn and one history entry; after batch 3 is flushed,
      // the child signals the parent through the pipe.
      for (int i = 0; i < 500; ++i) m->keepEvent(event("c", "t", "activity.tool_start", batch * 500 + i));
      m->keepHistory("h", {turn("t" + std::to_string(batch), std::string(300, 'x'))});
      if (batch == 3) {
        m->flush();
        char c = 1;
        (void)!::write(ready[1], &c, 1);
      }
    }
  }
  ::close(ready[1]);
  char c = 0;
  // Blocks until the child reports that four batches are on disk.
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::usleep(200 * 1000);  // into the middle of later batches
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ASSERT_TRUE(WIFSIGNALED(status));

  {
    Raw raw(memoryFile(dir));
    // The file must be intact after the kill, not merely openable.
    EXPECT_EQ(raw.text("PRAGMA integrity_check"), "ok");
  }
  LogCapture logs;
  auto m = Memory::open(dir);
  ASSERT_TRUE(m);
  EXPECT_FALSE(logs.contains("unreadable"));
  // The four batches flushed before the kill fill the turn's share.
  EXPECT_EQ(m->conversation("c")->events.size(), static_cast<std::size_t>(kEventsPerTurn));
}

TEST(Memory, EachUserAndConfigurationHasItsOwnFolder) {
  // The folder sits under the data directory in velk-zuzo/memory-, is the same for the same
  // inputs, differs per user and per config directory, and never contains the user name as given.
  const std::string a = memoryDir("/data", "/cfg/one", "alice");
  EXPECT_EQ(a.rfind("/data/velk-zuzo/memory-", 0), 0u);
  EXPECT_NE(a, memoryDir("/data", "/cfg/one", "bob"));
  EXPECT_NE(a, memoryDir("/data", "/cfg/two", "alice"));
  EXPECT_EQ(a, memoryDir("/data", "/cfg/one", "alice"));
  EXPECT_EQ(a.find("alice"), std::string::npos);
}

}  // namespace
}  // namespace velk::memory
