#pragma once
// The local memory: what this window saw of the user's conversations (the list, the
// history turns, the live events of each turn), kept on this computer so a reopened
// conversation looks as it did live, opens at once and reads without the service.
// Writes are queued and run on the memory's own thread in batched transactions, so no
// caller waits for the disk; reads use a connection of their own. A write that fails
// (disk full, read-only) switches the memory off for the run. Nothing it holds reaches
// a log.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "memory/store.hpp"

namespace simdjson::dom {
class parser;
}

namespace velk::memory {

/// Where the memory of one configuration directory and signed-in user lives: a folder
/// of its own under `dataHome` ($XDG_DATA_HOME or ~/.local/share when empty)/velk-zuzo.
std::string memoryDir(const std::string& dataHome, const std::string& configDir, const std::string& userID);
/// The database file in that folder.
std::string memoryFile(const std::string& dir);

class Memory {
 public:
  /// Opens the memory in `dir` (made 0700); null when it cannot run this time (said in
  /// one log line: a newer schema, or a file or folder that cannot be used).
  static std::shared_ptr<Memory> open(const std::string& dir, Store::Options opts = {});
  ~Memory();  // writes what is queued, then joins its thread
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  // Queued; they return at once.
  void keepList(std::vector<ListRow> rows);
  void keepHistory(std::string convID, std::vector<Turn> turns);
  /// A live event as the page received it; the ids are read from it on the memory's thread.
  void keepEvent(std::string envelope);
  void forgetBefore(std::int64_t cutoff);
  /// Keeps what was seen for `seconds` (0: forever): forgets older things now and once a
  /// day while the memory runs.
  void keepFor(std::int64_t seconds);
  /// Writes what is queued, joins the thread and closes the file; a closed memory keeps
  /// and reads nothing. The destructor closes it too.
  void close();

  /// Runs after everything queued before it has been written (tests, benchmarks).
  void flush();

  // Read at once, on the caller's thread; empty once the memory is off.
  std::vector<std::string> list();
  std::optional<Stored> conversation(const std::string& convID);
  std::vector<Usage> usage(std::int64_t since);
  /// The newest `limit` matches of the user's search text (parseSearch); a text the index
  /// refuses is searched as plain words. An unreadable index finds nothing and is
  /// rebuilt from the stored turns on the memory's thread (`rebuilding` says so).
  struct Found {
    std::vector<Hit> hits;
    bool rebuilding = false;
  };
  Found search(std::string_view text, std::int64_t limit);
  /// What the crawl has left (Store::coverage); empty once the memory is off.
  Coverage coverage(std::int64_t limit);

  /// False once a write failed this run.
  bool on() const;

 private:
  Memory(Store writer, Store reader);
  void run();
  using Op = std::function<Status(Store&, std::int64_t now)>;
  void push(Op op);
  Status write(std::vector<Op>& ops, std::vector<std::string>& events);

  Store writer_;                  // used by the memory's thread only
  std::unique_ptr<simdjson::dom::parser> parser_;  // the memory's thread's, for the events' ids

  std::mutex readMu_;             // guards reader_
  Store reader_;

  mutable std::mutex mu_;         // guards everything below
  std::condition_variable wake_;
  std::vector<Op> ops_;           // in the order they were asked
  std::vector<std::string> events_;  // live events, written after ops_ of the same batch
  std::uint64_t asked_ = 0, written_ = 0;  // batches asked for by flush and written
  bool stopping_ = false;
  bool off_ = false;
  bool rebuilding_ = false;       // a rebuild of the search index is queued or running
  std::int64_t keepFor_ = 0;      // seconds; 0: forever
  std::chrono::steady_clock::time_point nextSweep_{};
  std::thread thread_;            // last: starts once the rest is in place
};

}  // namespace velk::memory
