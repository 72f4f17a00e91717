// Search across the local memory on real SQLite files: what the tokenizer finds, what
// a user's search text becomes, the index following what is kept and forgotten, and
// an unreadable index made again.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "memory/memory.hpp"
#include "memory/search.hpp"
#include "support/scratch.hpp"

namespace velk::memory {
namespace {

using testing::TempDir;

Turn turn(const std::string& id, const std::string& answer, const std::string& question = "") {
  return Turn{id, 1, question, answer, "", "", "zuzo", "2026-12-17 10:00", ""};
}

std::string toolStart(const std::string& conv, const std::string& turn, int n, const std::string& tool,
                      const std::string& summary) {
  return strfmt(R"({"event_id":"e-%s-%d","event_type":"activity.tool_start","conversation_id":"%s",)"
                R"("payload":{"turn_id":"%s","step_number":%d,"tool_name":"%s","input_summary":"%s"}})",
                turn, n, conv, turn, n, tool, summary);
}

/// The turn ids (or, for a name, "name:<conversation>") a search finds, as a set.
std::set<std::string> found(Memory& m, const std::string& text) {
  std::set<std::string> out;
  for (const auto& h : m.search(text, 200).hits) {
    out.insert(h.kind == SearchKind::Name ? "name:" + h.conversation_id : h.turn_id);
  }
  return out;
}

/// Overwrites the index's blocks: its leaves only (it still opens, reading it fails),
/// or all of them (it no longer opens).
void corruptIndex(const std::string& file, bool leavesOnly) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  std::string sql = "UPDATE search_data SET block = X'00ff00ff00ff00ff'";
  if (leavesOnly) sql += " WHERE id > 10";
  ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
}

class Search : public ::testing::Test {
 protected:
  void SetUp() override {
    m = Memory::open(home / "m");
    ASSERT_TRUE(m);
  }
  TempDir home;
  std::shared_ptr<Memory> m;
};

// Code and prose alike: identifiers split every way they are written, accents and
// case folded, CJK found inside a run, right-to-left words, emoji ignored.
TEST_F(Search, TheTokenizerFindsWordsAsTheyAreWrittenInCodeAndProse) {
  m->keepList({{"c1", R"({"id":"c1","name":"Relay work"})"}});
  m->keepHistory("c1", {turn("snake", "set durable_name in config"), turn("camel", "call durableName() here"),
                        turn("path", "see relay/durable.go for it"), turn("apart", "the name was durable"),
                        turn("accents", "Café crème and a résumé"), turn("cjk", "東京都に住む"),
                        turn("emoji", "deploy 🚀 rocket"), turn("acronym", "HTTPServer and parseJSON2Yaml"),
                        turn("rtl", "שלום עולם"), turn("kebab", "the dead-letter queue")});
  m->flush();
  const struct {
    std::string query;
    std::set<std::string> want;
  } cases[] = {
      {"durable", {"snake", "camel", "path", "apart"}},
      {"DURABLE", {"snake", "camel", "path", "apart"}},
      {"\"durable_name\"", {"snake", "camel"}},  // the run, however it was joined
      {"durableName", {"snake", "camel"}},
      {"durable_name", {"snake", "camel"}},
      {"relay/durable.go", {"path"}},
      {"dura*", {"snake", "camel", "path", "apart"}},
      {"durable -config", {"camel", "path", "apart"}},
      {"\"name was\"", {"apart"}},
      {"cafe", {"accents"}},
      {"CAFÉ RESUME", {"accents"}},
      {"東京", {"cjk"}},
      {"住む", {"cjk"}},
      {"rocket", {"emoji"}},
      {"🚀", {}},
      {"server", {"acronym"}},
      {"http", {"acronym"}},
      {"json2", {"acronym"}},
      {"parse", {"acronym"}},
      {"yaml", {"acronym"}},
      {"עולם", {"rtl"}},
      {"letter", {"kebab"}},
      {"dead-letter", {"kebab"}},
      {"relay", {"path", "name:c1"}},
      {"in:names relay", {"name:c1"}},
      {"in:answers relay", {"path"}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(*m, c.query), c.want) << c.query;
}

// Every text reaches SQLite as a quoted string: what does not parse as a query is
// searched as the words it holds, and nothing is an error.
TEST(SearchQuery, UserTextBecomesAQueryThatAlwaysParses) {
  const struct {
    std::string text, match;
    int kind = -1;
    std::string mode;
  } cases[] = {
      {"migration", R"(("migration"))"},
      {"run the migration", R"(("run" "the" "migration"))"},
      {"\"unbalanced", R"(("unbalanced"))"},
      {"say \"unbalanced phrase", R"(("say" "unbalanced" "phrase"))"},
      {"AND OR", R"(("AND" "OR"))"},
      {"NOT x", R"(("NOT" "x"))"},
      {"NEAR(a b)", R"(("NEAR a" "b"))"},
      {"*", ""},
      {"-", ""},
      {"- word", R"(("word"))"},
      {"-word", ""},  // exclusions alone find nothing
      {"a -b -\"c d\"", R"(("a") NOT "b" NOT "c d")"},
      {"dura*", R"(("dura" *))"},
      {"\"durable na\"*", R"(("durable na" *))"},
      {"\"durable_name\"", R"(("durable name"))"},
      {"durableName", R"(("durable Name"))"},
      {"say \"\"hi\"\"", R"(("say" "hi"))"},
      {"a\"b", R"(("a b"))"},
      {"col:x", R"(("col x"))"},
      {"^start", R"(("start"))"},
      {"a\x01" "b\tc", R"(("a" "b" "c"))"},
      {"in:tools migrate", R"(("migrate"))", 2},
      {"in:answers x", R"(("x"))", 1},
      {"in:nowhere x", R"(("in nowhere" "x"))"},
      {"mode:Book x", R"(("x"))", -1, "book"},
      {"🚀 ✨", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SearchQuery q = parseSearch(c.text);
    EXPECT_EQ(q.match, c.match) << c.text;
    EXPECT_EQ(q.kind, c.kind) << c.text;
    EXPECT_EQ(q.mode, c.mode) << c.text;
  }
  // A long paste keeps its first words only; none of it is lost as an error.
  std::string paste;
  for (int i = 0; i < 2000; ++i) paste += "word" + std::to_string(i) + " ";
  EXPECT_EQ(parseSearch(paste).match.substr(0, 10), R"(("word0" ")");
  EXPECT_LT(parseSearch(paste).match.size(), 1000u);
}

TEST_F(Search, BadFormsFindPlainWordsAndNeverFail) {
  m->keepHistory("c1", {turn("t1", "AND OR the unbalanced quote"), turn("t2", "plain text")});
  m->flush();
  std::string huge(10 * 1024, 'x');
  for (const std::string& text :
       {std::string("\"unbalanced"), std::string("AND OR"), std::string("*"), std::string("-"), std::string("\"\""),
        std::string("(((("), std::string("a\x01\x02\x7f"), huge, std::string("\xd7\xa9\xd7\x9c\xd7\x95\xd7\x9d"),
        std::string("\xff\xfe broken utf-8")}) {
    auto r = m->search(text, 50);
    EXPECT_FALSE(r.rebuilding) << text.substr(0, 20);
  }
  EXPECT_EQ(found(*m, "\"unbalanced"), std::set<std::string>{"t1"});
  EXPECT_EQ(found(*m, "AND OR"), std::set<std::string>{"t1"});
  EXPECT_TRUE(m->on());
}

TEST_F(Search, SnippetsArePlainTextWithTheMatchesPlaces) {
  m->keepHistory("c1", {turn("t1", "🚀 the <b>durable</b> consumer")});
  m->flush();
  auto hits = m->search("durable", 50).hits;
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].snippet.text, "🚀 the <b>durable</b> consumer");
  // In UTF-16 units: the rocket is two.
  ASSERT_EQ(hits[0].snippet.marks.size(), 1u);
  EXPECT_EQ(hits[0].snippet.marks[0], (std::pair<std::int64_t, std::int64_t>{10, 17}));
  EXPECT_EQ(hits[0].at, "2026-12-17 10:00");
  // Text holding the snippet's own markers cannot forge a mark.
  m->keepHistory("c2", {turn("t2", "x \x01" "forged\x02 y durable")});
  m->flush();
  hits = m->search("durable in:answers", 50).hits;
  for (const auto& h : hits) {
    if (h.turn_id == "t2") {
      EXPECT_EQ(h.snippet.marks.size(), 1u);
    }
  }
}

// Questions, answers, tool steps and names; grouped by conversation in the list's
// order, the best matches first inside each.
TEST_F(Search, FindsEveryKindGroupedByConversationInTheListsOrder) {
  m->keepList({{"new", R"({"id":"new","name":"Migration plan","mode":"book"})"},
               {"old", R"({"id":"old","name":"Other","mode":"code"})"}});
  m->keepHistory("old", {turn("o1", "ran the migration twice: migration, migration", "what about migration?")});
  m->keepHistory("new", {turn("n1", "nothing here", "any news?"), turn("n2", "the migration ran")});
  m->keepEvent(toolStart("new", "n1", 1, "run_shell", "psql -f migrate_users.sql"));
  m->keepEvent(toolStart("old", "o1", 1, "read_file", "notes.md"));
  m->flush();
  auto hits = m->search("migration", 50).hits;
  std::vector<std::string> order;
  for (const auto& h : hits) order.push_back(h.conversation_id + "/" + kindName(h.kind));
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0].substr(0, 4), "new/");
  EXPECT_EQ(order[1].substr(0, 4), "new/");
  EXPECT_EQ(order[2].substr(0, 4), "old/");
  EXPECT_EQ(hits[0].name, "Migration plan");
  EXPECT_EQ(found(*m, "in:tools migrate"), std::set<std::string>{"n1"});
  EXPECT_EQ(found(*m, "in:tools users"), std::set<std::string>{"n1"});
  EXPECT_EQ(found(*m, "in:questions migration"), std::set<std::string>{"o1"});
  EXPECT_EQ(found(*m, "mode:book migration"), (std::set<std::string>{"n2", "name:new"}));
  EXPECT_EQ(found(*m, "mode:code migration"), std::set<std::string>{"o1"});
}

TEST_F(Search, TheIndexFollowsWhatIsKeptAndForgotten) {
  m->keepList({{"c1", R"({"id":"c1","name":"Alpha"})"}, {"c2", R"({"id":"c2","name":"Beta"})"}});
  m->keepHistory("c1", {turn("t1", "first wording"), turn("t2", "stays")});
  m->keepHistory("c2", {turn("t3", "first too")});
  m->flush();
  EXPECT_EQ(found(*m, "first"), (std::set<std::string>{"t1", "t3"}));
  // A changed answer is indexed anew; a dropped turn leaves.
  m->keepHistory("c1", {turn("t1", "second wording")});
  // A renamed conversation is found by its new name only.
  m->keepList({{"c1", R"({"id":"c1","name":"Gamma"})"}, {"c2", R"({"id":"c2","name":"Beta"})"}});
  m->flush();
  EXPECT_EQ(found(*m, "first"), std::set<std::string>{"t3"});
  EXPECT_EQ(found(*m, "second"), std::set<std::string>{"t1"});
  EXPECT_EQ(found(*m, "stays"), std::set<std::string>{});
  EXPECT_EQ(found(*m, "alpha OR gamma"), std::set<std::string>{});  // OR is a word here
  EXPECT_EQ(found(*m, "gamma"), std::set<std::string>{"name:c1"});
  EXPECT_EQ(found(*m, "alpha"), std::set<std::string>{});
  // A conversation the service no longer lists goes with all it held.
  m->keepList({{"c1", R"({"id":"c1","name":"Gamma"})"}});
  m->flush();
  EXPECT_EQ(found(*m, "first"), std::set<std::string>{});
  EXPECT_EQ(found(*m, "beta"), std::set<std::string>{});
  // Retention empties the index with the tables.
  m->forgetBefore(INT64_MAX);
  m->flush();
  EXPECT_EQ(found(*m, "second"), std::set<std::string>{});
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(memoryFile(home / "m").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM search", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

TEST(SearchIndex, AnIndexFoundUnreadableIsRebuiltFromTheStoredTurns) {
  TempDir home;
  const std::string dir = home / "m";
  const auto keep = [&](const std::string& answer) {
    auto m = Memory::open(dir);
    ASSERT_TRUE(m);
    m->keepHistory("c1", {turn("t1", answer), turn("t2", "another")});
  };
  // Found by a search: it finds nothing this time, and the next finds again.
  keep("kept answer");
  corruptIndex(memoryFile(dir), true);
  {
    auto m = Memory::open(dir);
    ASSERT_TRUE(m);
    auto first = m->search("kept", 50);
    EXPECT_TRUE(first.rebuilding);
    EXPECT_TRUE(first.hits.empty());
    m->flush();
    EXPECT_EQ(found(*m, "kept"), std::set<std::string>{"t1"});
    EXPECT_TRUE(m->on());
  }
  // Found on opening: the index no longer opens.
  corruptIndex(memoryFile(dir), false);
  {
    auto m = Memory::open(dir);
    ASSERT_TRUE(m);
    EXPECT_EQ(found(*m, "kept"), std::set<std::string>{"t1"});
  }
  // Found by a write, as the index merges what it wrote: the write goes on.
  corruptIndex(memoryFile(dir), true);
  {
    auto m = Memory::open(dir);
    ASSERT_TRUE(m);
    for (int i = 0; i < 20; ++i) {
      m->keepHistory("c" + std::to_string(i + 2), {turn("t", "batch " + std::to_string(i))});
      m->flush();
    }
    EXPECT_TRUE(m->on());
    EXPECT_EQ(found(*m, "batch").size(), 1u);  // every batch's turn is "t"
    EXPECT_EQ(m->search("batch", 50).hits.size(), 20u);
    EXPECT_EQ(found(*m, "kept"), std::set<std::string>{"t1"});
  }
}

// What the crawl has left: listed conversations whose history was never kept, in the
// list's order; it resumes from here after a restart.
TEST(SearchCrawl, TheMemoryTellsWhichHistoriesAreStillToFetch) {
  TempDir home;
  const std::string dir = home / "m";
  {
    auto m = Memory::open(dir);
    ASSERT_TRUE(m);
    m->keepList({{"c1", R"({"id":"c1"})"}, {"c2", R"({"id":"c2"})"}, {"c3", R"({"id":"c3"})"}, {"c4", R"({"id":"c4"})"}});
    m->keepHistory("c2", {turn("t1", "x")});
    m->keepHistory("c4", {});  // a conversation without turns is fetched once too
    m->flush();
    auto c = m->coverage(50);
    EXPECT_EQ(c.total, 4);
    EXPECT_EQ(c.kept, 2);
    EXPECT_EQ(c.pending, (std::vector<std::string>{"c1", "c3"}));
    EXPECT_EQ(m->coverage(1).pending, std::vector<std::string>{"c1"});
  }
  auto m = Memory::open(dir);
  ASSERT_TRUE(m);
  m->keepList({{"c3", R"({"id":"c3"})"}, {"c1", R"({"id":"c1"})"}, {"c2", R"({"id":"c2"})"}});
  m->keepHistory("c3", {turn("t1", "y")});
  m->flush();
  auto c = m->coverage(50);
  EXPECT_EQ(c.total, 3);
  EXPECT_EQ(c.kept, 2);
  EXPECT_EQ(c.pending, std::vector<std::string>{"c1"});
}

TEST(SearchIndex, AnOlderFileIsIndexedAsItIsBroughtUpToDate) {
  TempDir home;
  const std::string dir = home / "m";
  std::filesystem::create_directories(dir);
  {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(memoryFile(dir).c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, testing::readFile(VELK_MEMORY_FIXTURES "/schema1.sql").c_str(), nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  }
  auto m = Memory::open(dir);
  ASSERT_TRUE(m);
  EXPECT_EQ(found(*m, "plain"), std::set<std::string>{"t1"});
  EXPECT_EQ(found(*m, "old"), std::set<std::string>{"name:c1"});
  EXPECT_EQ(m->coverage(50).kept, 1);  // its history was kept before
}

}  // namespace
}  // namespace velk::memory
