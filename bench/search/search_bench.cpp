// Search across the local memory on a synthetic memory of 200,000 turns (answers of
// realistic lengths, prose and code, over 2,000 conversations): query times (p50, p95)
// for common words, rare words, prefixes and phrases with the snippets of 50 results, against a plain LIKE '%word%' scan of the same table in the same run; how many
// turns are kept and indexed a second, with the longest hand-over on the caller's
// thread; and the index's size against the stored text's.
//
// An argument sets the number of turns (a quicker run).

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "base/format.hpp"
#include "memory/memory.hpp"

namespace velk {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds as a double, so sub-millisecond query times keep their fraction.
double msSince(Clock::time_point start) { return std::chrono::duration<double, std::milli>(Clock::now() - start).count(); }

// The vocabulary for generated questions and answers; its order matters, because prose() draws
// from the front far more often than from the back.
const std::vector<std::string> kProse = {
    "the", "relay", "consumer", "stream", "message", "because", "should", "which", "config", "request", "answer",
    "agent", "service", "durable", "subject", "retry", "timeout", "error", "value", "window", "change", "before",
    "after", "migration", "database", "table", "column", "index", "query", "result", "first", "second", "every",
    "file", "path", "user", "session", "token", "worker", "branch", "commit", "review", "deploy", "release",
    "résumé", "café", "naïve", "schema", "upgrade", "rollback", "latency", "through", "server", "client"};
const std::vector<std::string> kCode = {
    "func (r *Relay) Subscribe(ctx context.Context) error {", "\tdurableName := cfg.DurableName", "if err != nil {",
    "\treturn fmt.Errorf(\"subscribe: %w\", err)", "}", "const maxPending = 512",
    "SELECT id, name FROM conversations WHERE updated_at > ?", "git checkout -b fix/relay-durable",
    "ALTER TABLE turns ADD COLUMN blocks TEXT", "for _, m := range msgs {", "let snapshot = store.get(key);",
    "relay/durable.go:42: undefined: consumerInfo"};

// The generated data: one list row per conversation, the turns of each conversation at the same
// position in histories, and the byte count of every question and answer.
struct Corpus {
  std::vector<memory::ListRow> list;
  std::vector<std::vector<memory::Turn>> histories;
  std::uint64_t textBytes = 0;
};

/// Words by a skewed draw: a few very common, most rare.
std::string prose(std::mt19937& rng, int words) {
  std::string out;
  // With p = 0.12 the first word comes up 12% of the time and the mean index is about 7.3, so the
  // words near the end of kProse are rare.
  std::geometric_distribution<int> skew(0.12);
  for (int i = 0; i < words; ++i) {
    // Every 17th word starts a new sentence and line instead of a plain space.
    if (i) out += (i % 17 == 0) ? ".\n" : " ";
    // Draws past the end of kProse are clamped to its last word.
    out += kProse[static_cast<std::size_t>(std::min<int>(skew(rng), static_cast<int>(kProse.size()) - 1))];
  }
  return out;
}

Corpus makeCorpus(int turns, int perConversation) {
  // A fixed seed, so every run builds the same corpus and timings compare across runs.
  std::mt19937 rng(41);
  std::uniform_int_distribution<int> answerWords(40, 260), codeLines(0, 8), pick(0, 1 << 20);
  Corpus c;
  // Ceiling division: 200,000 turns at 100 a conversation gives 2,000 conversations, and 250 turns
  // gives 3, the last holding only 50.
  const int convs = (turns + perConversation - 1) / perConversation;
  for (int k = 0; k < convs; ++k) {
    const std::string id = strfmt("conv%05d", k);
    c.list.push_back({id, strfmt(R"({"id":"%s","name":"Conversation %d about %s","mode":"%s"})", id, k,
                                 kProse[static_cast<std::size_t>(k) % kProse.size()], k % 5 == 0 ? "book" : "code")});
    std::vector<memory::Turn> history;
    // The second test stops the last conversation once the requested total is reached.
    for (int t = 0; t < perConversation && k * perConversation + t < turns; ++t) {
      const int n = k * perConversation + t;
      std::string answer = prose(rng, answerWords(rng));
      if (int lines = codeLines(rng); lines > 0) {
        answer += "\n\n```\n";
        for (int l = 0; l < lines; ++l) answer += kCode[static_cast<std::size_t>(pick(rng)) % kCode.size()] + "\n";
        answer += "```\n";
      }
      // A rare word: in one turn of 10,000.
      if (n % 10000 == 7) answer += " the zeppelin landed";
      std::string question = prose(rng, 12) + "?";
      c.textBytes += answer.size() + question.size();
      // The turn id comes from the global number n, so it is unique across all conversations, not
      // only within one.
      history.push_back(memory::Turn{strfmt("t%07d", n), t + 1, question, answer, "", "", "zuzo",
                                     strfmt("2026-%02d-%02d 10:%02d", 1 + n % 12, 1 + n % 28, n % 60), ""});
    }
    c.histories.push_back(std::move(history));
  }
  return c;
}

struct Times {
  double p50 = 0, p95 = 0;
};

Times percentiles(std::vector<double> xs) {
  std::sort(xs.begin(), xs.end());
  // The rank is floor(q·n), capped at the last sample: with 45 samples p50 is index 22 and p95 is
  // index 42; with 9 samples p95 is the slowest one.
  const auto at = [&](double q) { return xs[std::min(xs.size() - 1, static_cast<std::size_t>(q * static_cast<double>(xs.size())))]; };
  return {at(0.5), at(0.95)};
}

/// The baseline: the turns whose question or answer holds `word`, first 50, by a scan.
double likeOnce(sqlite3* db, const std::string& word) {
  sqlite3_stmt* st = nullptr;
  // There is no ORDER BY, so the scan stops at the first 50 matches: a common word ends early,
  // while a rare word reads the whole table.
  sqlite3_prepare_v2(db, "SELECT id, substr(answer, 1, 200) FROM turns WHERE question LIKE ?1 OR answer LIKE ?1 LIMIT 50",
                     -1, &st, nullptr);
  const std::string pattern = "%" + word + "%";
  // ?1 appears twice in the statement, so this one binding serves both the question and the answer
  // test.
  sqlite3_bind_text(st, 1, pattern.c_str(), -1, SQLITE_TRANSIENT);
  // The clock starts after prepare and bind, so only the stepping through rows is timed.
  auto start = Clock::now();
  while (sqlite3_step(st) == SQLITE_ROW) {
  }
  const double ms = msSince(start);
  sqlite3_finalize(st);
  return ms;
}

// Returns the first column of the first row, or -1 when the statement does not prepare or yields
// no row.
std::int64_t number(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) return -1;
  std::int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
  sqlite3_finalize(st);
  return n;
}

}  // namespace
}  // namespace velk

int main(int argc, char** argv) {
  using namespace velk;
  const int turns = argc > 1 ? std::atoi(argv[1]) : 200000;
  // The process id in the name keeps concurrent runs apart, and removing the directory first
  // clears what a killed earlier run left there.
  const auto dir = (std::filesystem::temp_directory_path() / strfmt("velk-search-bench-%d", static_cast<int>(::getpid()))).string();
  std::filesystem::remove_all(dir);

  Corpus corpus = makeCorpus(turns, 100);
  auto m = memory::Memory::open(dir);
  if (!m) return 1;

  // Kept and indexed as the window keeps histories: queued, written on the memory's thread.
  double longestHandOver = 0;
  auto start = Clock::now();
  // Each history is moved out, so corpus.histories is empty afterwards; textBytes was counted
  // before.
  m->keepList(corpus.list);
  for (std::size_t k = 0; k < corpus.histories.size(); ++k) {
    auto t = Clock::now();
    m->keepHistory(corpus.list[k].id, std::move(corpus.histories[k]));
    // Only the call itself is timed here, which is the time the caller's thread is held.
    longestHandOver = std::max(longestHandOver, msSince(t));
  }
  m->flush();
  // The elapsed time is read only after flush returns, so the rate covers the writing done on the
  // memory's thread and not only the hand-overs.
  const double seconds = msSince(start) / 1e3;
  std::printf("Search across %d turns in %zu conversations (%.1f MB of text)\n", turns, corpus.list.size(), corpus.textBytes / 1e6);
  std::printf("  kept and indexed: %.0f turns/s (goal >= 5000), longest hand-over on the caller's thread %.3f ms (goal: none over 16 ms)\n",
              turns / seconds, longestHandOver);

  sqlite3* db = nullptr;
  // A second, read-only connection to the same file, used for the LIKE baseline and the page
  // counts.
  sqlite3_open_v2(memory::memoryFile(dir).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);

  // Each query is paired with a single word or substring for the scan, so a two-word query is
  // compared against a scan for one of its words.
  const struct {
    const char* kind;
    std::vector<std::string> queries;  // as typed
    std::vector<std::string> like;     // the word the scan looks for
  } sets[] = {
      {"common words", {"relay", "consumer", "the stream"}, {"relay", "consumer", "stream"}},
      {"rare words", {"zeppelin", "rollback latency"}, {"zeppelin", "latency"}},
      {"prefixes", {"dura*", "migr*", "subscr*"}, {"dura", "migr", "subscr"}},
      {"phrases", {"\"durable consumer\"", "\"relay durable\"", "\"the zeppelin landed\""},
       {"durable consumer", "relay/durable", "the zeppelin landed"}},
  };
  const int reps = 15;
  std::printf("  query (newest 50 with snippets), p50 / p95 over %d runs of each, against LIKE '%%word%%' (first 50):\n", reps);
  for (const auto& set : sets) {
    std::vector<double> ours, like;
    std::size_t found = 0;
    for (int r = 0; r < reps; ++r) {
      for (const auto& q : set.queries) {
        auto t = Clock::now();
        found = std::max(found, m->search(q, 50).hits.size());
        ours.push_back(msSince(t));
      }
      // The scans run in only the first 3 of the 15 rounds, so each LIKE percentile rests on 3
      // samples per word.
      if (r < 3) {
        for (const auto& w : set.like) like.push_back(likeOnce(db, w));
      }
    }
    const Times a = percentiles(ours), b = percentiles(like);
    std::printf("    %-13s index %7.2f / %7.2f ms (goal p95 <= 20 ms)   LIKE %8.2f / %8.2f ms\n", set.kind, a.p50, a.p95, b.p50,
                b.p95);
  }

  const std::int64_t pageSize = number(db, "PRAGMA page_size");
  // This counts pages of every table and index whose name begins with "search"; it fails when
  // SQLite lacks the dbstat table, and then yields -1.
  const std::int64_t indexPages = number(db, "SELECT count(*) FROM dbstat WHERE name LIKE 'search%'");
  const std::int64_t allPages = number(db, "PRAGMA page_count");
  // Both connections are closed before the file sizes are summed.
  sqlite3_close(db);
  m->close();
  std::uintmax_t bytes = 0;
  for (auto& f : std::filesystem::directory_iterator(dir)) bytes += f.file_size();
  std::printf("  stored text %.1f MB; file %.1f MB", corpus.textBytes / 1e6, bytes / 1e6);
  // Skipped when the page count was unavailable, so the file total is still printed.
  if (indexPages >= 0) {
    std::printf(", of which the index %.1f MB (%.2fx the text; %.0f%% of the file)", indexPages * pageSize / 1e6,
                static_cast<double>(indexPages * pageSize) / static_cast<double>(corpus.textBytes),
                100.0 * static_cast<double>(indexPages) / static_cast<double>(allPages));
  }
  std::printf("\n");
  std::filesystem::remove_all(dir);
  return 0;
}
