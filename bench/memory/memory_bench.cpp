// The local memory's recording: live events kept per second (parsed for their ids,
// batched, bounded per turn) against the floor of inserting the same texts with one
// prepared statement in batches; the longest a relay thread waits handing one event
// over during a burst of 1,000 events a second; and the file's size per 1,000 turns of
// typical answers with their steps.

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/format.hpp"
#include "base/heap.hpp"
#include "memory/memory.hpp"
#include "paired.hpp"

namespace velk {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string envelope(int i, int turn) {
  return strfmt(R"({"event_id":"01J%08d","event_type":"activity.tool_end","conversation_id":"01HZXCONV",)"
                R"("activity_channel_id":"ch-1","payload":{"turn_id":"t%d","step_number":%d,"tool_name":"read_file",)"
                R"("input_summary":"src/app/conversations.cpp","duration_ms":%d}})",
                i, turn, i % 40, i % 900);
}

std::string scratchDir(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / strfmt("velk-memory-bench-%d-%s", static_cast<int>(::getpid()), name);
  std::filesystem::remove_all(dir);
  return dir.string();
}

/// Events kept per second through the memory, from hand-over to commit.
double memoryRate(const std::vector<std::string>& events) {
  const std::string dir = scratchDir("ours");
  double rate = 0;
  {
    auto m = memory::Memory::open(dir);
    auto start = Clock::now();
    for (const auto& e : events) m->keepEvent(e);
    m->flush();
    rate = events.size() / secondsSince(start);
  }
  std::filesystem::remove_all(dir);
  return rate;
}

/// The floor: the same texts inserted by one prepared statement, 5,000 a transaction, in WAL.
double bareRate(const std::vector<std::string>& events) {
  const std::string dir = scratchDir("bare");
  std::filesystem::create_directories(dir);
  sqlite3* db = nullptr;
  sqlite3_open((dir + "/bare.sqlite").c_str(), &db);
  sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; CREATE TABLE e(id INTEGER PRIMARY KEY, t TEXT)",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO e(t) VALUES(?1)", -1, &st, nullptr);
  auto start = Clock::now();
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (i % 5000 == 0) sqlite3_exec(db, i ? "COMMIT; BEGIN" : "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_bind_text(st, 1, events[i].data(), static_cast<int>(events[i].size()), SQLITE_STATIC);
    sqlite3_step(st);
    sqlite3_reset(st);
  }
  sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  const double rate = events.size() / secondsSince(start);
  sqlite3_finalize(st);
  sqlite3_close(db);
  std::filesystem::remove_all(dir);
  return rate;
}

}  // namespace
}  // namespace velk

int main() {
  using namespace velk;
  keepFreedHeap();
  const int rounds = 5;
  std::vector<std::string> events;
  for (int i = 0; i < 100000; ++i) events.push_back(envelope(i, i / 50));

  memoryRate(events), bareRate(events);  // warm-up
  std::vector<double> ours, bare, ratios;
  for (int round = 0; round < rounds; ++round) {
    double o = 0, b = 0;
    bench::inTurn(round, [&] { o = memoryRate(events); }, [&] { b = bareRate(events); });
    ours.push_back(o), bare.push_back(b), ratios.push_back(b / o);
  }
  std::printf("Live events kept, %zu a round (about %zu bytes each), median of %d rounds\n", events.size(), events[0].size(), rounds);
  std::printf("  bare SQLite insert loop:  %9.0f events/s\n", bench::spreadOf(bare).median);
  std::printf("  the memory:               %9.0f events/s (goal >= 50000)\n", bench::spreadOf(ours).median);
  std::printf("  memory/bare time: %s\n", bench::ratioText(ratios).c_str());

  // A burst of 1,000 events a second for two seconds: what a relay thread waits to hand
  // one over (the window's main thread takes no part in recording).
  {
    const std::string dir = scratchDir("burst");
    auto m = memory::Memory::open(dir);
    double longest = 0;
    auto start = Clock::now();
    for (int i = 0; i < 2000; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(1000 * i));
      auto t = Clock::now();
      m->keepEvent(events[static_cast<std::size_t>(i)]);
      longest = std::max(longest, secondsSince(t));
    }
    m->flush();
    std::printf("Burst of 1000 events/s: longest hand-over %.3f ms (goal: no main-thread task over 16 ms)\n", longest * 1e3);
    m.reset();
    std::filesystem::remove_all(dir);
  }

  // The file's size once 1,000 typical turns and their steps are kept.
  {
    const std::string dir = scratchDir("size");
    auto m = memory::Memory::open(dir);
    std::vector<memory::Turn> turns;
    const std::string blocks =
        R"([{"type":"paragraph","content":"Here is what I found about the relay and its durable consumers."},)"
        R"({"type":"list","ordered":true,"items":[[{"type":"paragraph","content":"first point"}],[{"type":"paragraph","content":"second point"}]]},)"
        R"x({"type":"code","language":"go","lines":["func main() {","\tprintln(1)","}"]}])x";
    for (int i = 0; i < 1000; ++i) {
      turns.push_back(memory::Turn{strfmt("t%d", i), i + 1, strfmt("What about item %d?", i),
                                   "Here is what I found about the relay and its durable consumers.\n1. first point\n2. second point\n\nfunc main() {\n\tprintln(1)\n}",
                                   blocks, "", "zuzo", "2026-12-17 10:00", ""});
      for (int s = 0; s < 12; ++s) m->keepEvent(envelope(i * 12 + s, i));
    }
    m->keepHistory("01HZXCONV", std::move(turns));
    m->close();
    std::uintmax_t bytes = 0;
    for (auto& f : std::filesystem::directory_iterator(dir)) bytes += f.file_size();
    std::printf("Database size per 1000 turns (each with 12 step events): %.2f MB\n", bytes / 1e6);
    std::filesystem::remove_all(dir);
  }
  return 0;
}
