#pragma once
// The local memory's database: what the window saw of conversations, kept in one SQLite
// file. A Store is one connection, used by one thread at a time; every text goes in as
// a bound parameter.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "memory/search.hpp"
#include "memory/sqlite.hpp"

namespace velk::memory {

/// The schema this program writes; a file of a later one is left alone.
inline constexpr std::int64_t kSchemaVersion = 3;
/// Live events kept per turn (the newest ones); a runaway turn cannot fill the disk.
inline constexpr std::int64_t kEventsPerTurn = 2000;

/// One history turn as the page reads it; `blocks` is the rich answer's blocks as JSON
/// text, empty when it had none.
struct Turn {
  std::string turn_id;
  std::int64_t turn_number = 0;
  std::string question, answer, blocks, short_summary, source, created_at, role;
};

/// A live event as the page received it, with the conversation and turn it names.
struct Event {
  std::string conversation_id, turn_id, event_id, envelope;
};

/// A conversation list row: its id and the page's record of it as JSON text.
struct ListRow {
  std::string id, record;
};

/** Tokens of one day's model steps of one model (from the kept "activity.llm_end" events). */
struct Usage {
  std::string day;    // YYYY-MM-DD, local time
  std::string model;  // empty when the step named none
  std::int64_t tokens_in = 0, tokens_out = 0;
};

struct Stored {
  std::vector<Turn> turns;        // in the service's order as last seen
  std::vector<std::string> events;  // envelopes in arrival order
};

/// One search result: where the matched text was kept, and its snippet.
struct Hit {
  std::string conversation_id, name;  // the conversation's name as last listed
  std::string turn_id;                // empty for a conversation's name
  SearchKind kind = SearchKind::Answer;
  std::string at;                     // the turn's time as the service gave it
  Snippet snippet;
};

/// How much of the listed conversations' histories is kept: what the crawl has left.
struct Coverage {
  std::int64_t total = 0, kept = 0;
  std::vector<std::string> pending;  // listed, no history kept yet; in the list's order
};

/// Why a database was not opened: its file is from a later schema.
const Error& NewerSchema();

class Store {
 public:
  struct Options {
    /// Pages the file may grow to (0: SQLite's own limit); a small one stands in for a
    /// full disk in tests.
    std::int64_t maxPages = 0;
  };

  /// Opens the file at `path`, creating it 0600 and bringing an older schema up to date.
  /// An unreadable file is set aside as "<path>.bad-<time>" (one log line) and a new
  /// one started; a later schema fails with NewerSchema and leaves the file as it is.
  static Result<Store> open(const std::string& path, Options opts);
  /// A second connection for reading beside the writer (no migration, no set-aside).
  static Result<Store> openReader(const std::string& path);

  Status begin();
  Status commit();
  void rollback();

  /// The list as last seen: replaces the previous one, and forgets the turns and events
  /// of conversations it no longer holds.
  Status keepList(const std::vector<ListRow>& rows, std::int64_t now);
  /// A history as the service answered it: its turns replace the stored ones (rows keep
  /// their ids), turns it no longer lists go with their events.
  Status keepHistory(const std::string& convID, const std::vector<Turn>& turns, std::int64_t now);
  /// Appends events; each turn keeps its newest kEventsPerTurn.
  Status keepEvents(const std::vector<Event>& events, std::int64_t now);
  /// Forgets everything last seen before `cutoff` (seconds since the epoch).
  Status forgetBefore(std::int64_t cutoff);

  /// The listed conversations, those with a history kept, and the first `limit` without.
  Result<Coverage> coverage(std::int64_t limit);
  /// Drops the full-text index and makes it again from what is stored.
  Status rebuildIndex();
  /// The newest `limit` matches of `q` (parsed already: most recently stored first, so a
  /// common word costs no more than a rare one), grouped by conversation in the list's
  /// order, the best first inside each; an index that cannot be read fails with its
  /// result code (SQLITE_CORRUPT).
  Result<std::vector<Hit>> search(const SearchQuery& q, std::int64_t limit);

  /// Tokens by day and model of the model steps kept since `since`, newest day first.
  Result<std::vector<Usage>> usage(std::int64_t since);
  Result<std::vector<std::string>> list();
  /// Closes the connection; the store holds nothing afterwards.
  void close();
  Result<Stored> conversation(const std::string& convID);

 private:
  explicit Store(Db db) : db_(std::move(db)) {}
  Status prepareAll();

  Db db_;
  Statement upsertTurn_, appendEvent_, trimEvents_;
  Statement indexTurns_, indexNames_, indexTools_;
};

}  // namespace velk::memory
