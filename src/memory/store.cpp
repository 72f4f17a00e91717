#include "memory/store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <tuple>
#include <set>
#include <utility>

#include "base/format.hpp"
#include "base/log.hpp"

namespace velk::memory {

namespace {

// Each entry brings the schema from its index to the next version. Entries are never
// edited once released: a later change is a new entry.
constexpr std::array<const char*, kSchemaVersion> kMigrations = {
    // 0 → 1: the conversation list and the history turns, answers as plain text.
    R"sql(
CREATE TABLE conversations(
  id TEXT PRIMARY KEY NOT NULL,
  position INTEGER NOT NULL,  -- place in the list as last seen
  record TEXT NOT NULL,       -- the page's record of the row, JSON
  seen_at INTEGER NOT NULL    -- seconds since the epoch
);
-- A turn keeps its row id while it is stored: an index over the turns can refer to it.
CREATE TABLE turns(
  id INTEGER PRIMARY KEY,
  conversation_id TEXT NOT NULL,
  turn_id TEXT NOT NULL,
  position INTEGER NOT NULL,
  turn_number INTEGER NOT NULL,
  question TEXT NOT NULL,
  answer TEXT NOT NULL,
  short_summary TEXT NOT NULL,
  source TEXT NOT NULL,
  created_at TEXT NOT NULL,
  role TEXT NOT NULL,
  seen_at INTEGER NOT NULL,
  UNIQUE(conversation_id, turn_id)
);
)sql",
    // 1 → 2: rich answers, and the live events of each turn.
    R"sql(
ALTER TABLE turns ADD COLUMN blocks TEXT NOT NULL DEFAULT '';
CREATE TABLE events(
  id INTEGER PRIMARY KEY,
  conversation_id TEXT NOT NULL,
  turn_id TEXT NOT NULL,      -- '' when the event names no turn
  event_id TEXT,              -- NULL when it names none
  envelope TEXT NOT NULL,     -- as the page received it, JSON
  seen_at INTEGER NOT NULL
);
CREATE INDEX events_of_turn ON events(conversation_id, turn_id);
-- A replayed event (each run's first opening replays recent ones) is kept once.
CREATE UNIQUE INDEX events_once ON events(conversation_id, event_id);
)sql",
    // 2 → 3: the full-text index (kSearchTable, made and filled as the migration ends).
    // Its row id is the source row's id * 4 + the kind (0 question, 1 answer, 2 tool
    // step, 3 conversation name), so what leaves the tables leaves the index here,
    // and changed text is taken out to be indexed again by the writer.
    R"sql(
-- Whether a history of the conversation was kept: the crawl fills in the others.
ALTER TABLE conversations ADD COLUMN history_kept INTEGER NOT NULL DEFAULT 0;
UPDATE conversations SET history_kept = 1 WHERE id IN (SELECT conversation_id FROM turns);
CREATE TRIGGER turns_unindex AFTER DELETE ON turns BEGIN
  DELETE FROM search WHERE rowid = old.id * 4;
  DELETE FROM search WHERE rowid = old.id * 4 + 1;
END;
CREATE TRIGGER turns_reindex AFTER UPDATE OF question, answer ON turns
WHEN old.question IS NOT new.question OR old.answer IS NOT new.answer BEGIN
  DELETE FROM search WHERE rowid = old.id * 4;
  DELETE FROM search WHERE rowid = old.id * 4 + 1;
END;
CREATE TRIGGER events_unindex AFTER DELETE ON events BEGIN
  DELETE FROM search WHERE rowid = old.id * 4 + 2;
END;
CREATE TRIGGER conversations_unindex AFTER DELETE ON conversations BEGIN
  DELETE FROM search WHERE rowid = old.rowid * 4 + 3;
END;
CREATE TRIGGER conversations_reindex AFTER UPDATE OF record ON conversations
WHEN NOT json_valid(old.record) OR NOT json_valid(new.record)
  OR json_extract(old.record, '$.name') IS NOT json_extract(new.record, '$.name') BEGIN
  DELETE FROM search WHERE rowid = old.rowid * 4 + 3;
END;
)sql",
};

// The index: accents and case folded by the tokenizer, which also splits at `_`, `/`,
// `.` and `-`; `words` adds the camelCase and CJK splits it cannot make. Prefixes of 2 to
// 4 letters have indexes of their own: a prefix query otherwise merges the lists of every
// word it starts (40 to 70 ms over 200,000 turns), for about 40% more index.
constexpr const char* kSearchTable =
    "CREATE VIRTUAL TABLE search USING fts5(text, words, conversation_id UNINDEXED, turn_id UNINDEXED,"
    " at UNINDEXED, tokenize = 'unicode61 remove_diacritics 2', prefix = '2 3 4')";

// What is indexed, from each table; `%s` narrows the rows (all of them for a rebuild).
constexpr const char* kIndexTurns =
    "INSERT INTO search(rowid, text, words, conversation_id, turn_id, at)"
    " SELECT id * 4, search_text(question), search_words(question), conversation_id, turn_id, created_at"
    " FROM turns WHERE question != '' AND %s AND NOT EXISTS (SELECT 1 FROM search WHERE rowid = turns.id * 4)"
    " UNION ALL SELECT id * 4 + 1, search_text(answer), search_words(answer), conversation_id, turn_id, created_at"
    " FROM turns WHERE answer != '' AND %s AND NOT EXISTS (SELECT 1 FROM search WHERE rowid = turns.id * 4 + 1)";
constexpr const char* kIndexNames =
    "INSERT INTO search(rowid, text, words, conversation_id, turn_id, at)"
    " SELECT c.rowid * 4 + 3, search_text(c.name), search_words(c.name), c.id, '', c.updated_at FROM"
    " (SELECT rowid, id, coalesce(json_extract(record, '$.name'), '') AS name,"
    " coalesce(json_extract(record, '$.updated_at'), '') AS updated_at FROM conversations WHERE json_valid(record)) c"
    " WHERE c.name != '' AND %s AND NOT EXISTS (SELECT 1 FROM search s WHERE s.rowid = c.rowid * 4 + 3)";
constexpr const char* kIndexTools =
    "INSERT INTO search(rowid, text, words, conversation_id, turn_id, at)"
    " SELECT id * 4 + 2, search_text(step), search_words(step), conversation_id, turn_id,"
    " coalesce((SELECT created_at FROM turns t WHERE t.conversation_id = e.conversation_id AND t.turn_id = e.turn_id), '')"
    " FROM (SELECT id, conversation_id, turn_id, trim(coalesce(json_extract(envelope, '$.payload.tool_name'), '') || ' ' ||"
    " coalesce(json_extract(envelope, '$.payload.input_summary'), '')) AS step FROM events"
    " WHERE %s AND json_valid(envelope)"
    " AND json_extract(envelope, '$.event_type') IN ('activity.tool_start', 'subagent.tool_start')) e WHERE step != ''";

std::string indexSQL(const char* shape, const char* where) {
  std::string sql = shape;
  for (auto at = sql.find("%s"); at != std::string::npos; at = sql.find("%s", at)) sql.replace(at, 2, where);
  return sql;
}

bool unreadable(int code) { return code == SQLITE_CORRUPT || code == SQLITE_NOTADB; }

/// Creates the file 0600 before SQLite does (its own files take the database's mode),
/// and narrows an existing one.
Status createPrivate(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(strfmt("open %s: %s", path, std::strerror(errno)));
  int rc = ::fchmod(fd, 0600);
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(strfmt("chmod %s: %s", path, std::strerror(err)));
  return {};
}

std::string localStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return buf;
}

/// Moves an unreadable file out of the way (its WAL and index go: they belong to it).
Status setAside(const std::string& path, const Error& why) {
  std::string aside = path + ".bad-" + localStamp();
  if (::rename(path.c_str(), aside.c_str()) != 0) return fail(strfmt("rename %s: %s", path, std::strerror(errno)));
  for (const char* suffix : {"-wal", "-shm"}) ::unlink((path + suffix).c_str());
  log::linef("velk-zuzo: local memory %s unreadable (%v); starting empty, the file is kept as %s", path, why, aside);
  return {};
}

Status checkReadable(Db& db) {
  auto st = db.prepare("PRAGMA quick_check(1)");
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  if (!*row || st->text(0) != "ok") return fail("integrity check failed");
  return {};
}

std::string textOf(std::string_view s) { return indexText(s); }
std::string wordsOf(std::string_view s) { return identifierWords(s); }

/// The functions the index statements use, on the writing connection.
Status defineIndexFunctions(Db& db) {
  if (auto st = db.define("search_text", &textOf); !st) return st;
  return db.define("search_words", &wordsOf);
}

/// Fills the index from everything stored (inside the caller's transaction).
Status indexAll(Db& db) {
  for (const char* shape : {kIndexNames, kIndexTurns, kIndexTools}) {
    if (auto st = db.exec(indexSQL(shape, "1").c_str()); !st) return st;
  }
  return {};
}

/// Empties an index that may not even open (and so cannot be dropped, as dropping opens
/// it): its own tables are cleared beneath it and given the records of an empty index,
/// taken from a blank one this SQLite makes.
Status clearIndex(Db& db) {
  return db.exec(
      "DELETE FROM search_data; DELETE FROM search_idx; DELETE FROM search_content; DELETE FROM search_docsize;"
      " CREATE VIRTUAL TABLE temp.search_blank USING fts5(text);"
      " INSERT INTO main.search_data SELECT id, block FROM temp.search_blank_data;"
      " DROP TABLE temp.search_blank");
}

constexpr std::int64_t kSearchSince = 3;  // the schema that brought the index

Status migrate(Db& db, std::int64_t from) {
  if (auto st = db.exec("BEGIN IMMEDIATE"); !st) return st;
  for (auto v = from; v < kSchemaVersion; ++v) {
    if (auto st = db.exec(kMigrations[static_cast<std::size_t>(v)]); !st) {
      db.exec("ROLLBACK");
      return fail(wrap(strfmt("schema %d", v + 1), st.error()));
    }
  }
  if (from < kSearchSince) {
    if (auto st = db.exec(kSearchTable); !st) {
      db.exec("ROLLBACK");
      return fail(wrap("search index", st.error()));
    }
    if (auto st = indexAll(db); !st) {
      db.exec("ROLLBACK");
      return fail(wrap("search index", st.error()));
    }
  }
  std::string setVersion = strfmt("PRAGMA user_version = %d", kSchemaVersion);
  if (auto st = db.exec(setVersion.c_str()); !st) {
    db.exec("ROLLBACK");
    return st;
  }
  return db.exec("COMMIT");
}

/// Opens and checks the file; an unreadable one is reported as such (Corrupt).
Result<Db> openChecked(const std::string& path, bool& corrupt) {
  corrupt = false;
  if (auto st = createPrivate(path); !st) return fail(st.error());
  auto db = Db::open(path, false);
  if (!db) return fail(db.error());
  if (auto st = checkReadable(*db); !st) {
    corrupt = unreadable(sqliteCode(st.error())) || sqliteCode(st.error()) == 0;
    return fail(st.error());
  }
  return db;
}

}  // namespace

const Error& NewerSchema() {
  static const Error e = Error::Sentinel("written by a newer version");
  return e;
}

Result<Store> Store::open(const std::string& path, Options opts) {
  bool corrupt = false;
  auto db = openChecked(path, corrupt);
  if (!db && corrupt) {
    if (auto st = setAside(path, db.error()); !st) return fail(st.error());
    db = openChecked(path, corrupt);
  }
  if (!db) return fail(db.error());
  auto version = db->number("PRAGMA user_version");
  if (!version) return fail(version.error());
  if (*version > kSchemaVersion) return fail(NewerSchema());
  // WAL: readers never wait for the writer's batch, and a process killed mid-batch
  // loses that batch only. NORMAL syncs at checkpoints, which WAL keeps safe.
  if (auto st = db->exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = OFF"); !st) {
    return fail(st.error());
  }
  if (auto st = defineIndexFunctions(*db); !st) return fail(st.error());
  if (*version < kSchemaVersion) {
    if (auto st = migrate(*db, *version); !st) return fail(st.error());
  }
  if (opts.maxPages > 0) {
    std::string limit = strfmt("PRAGMA max_page_count = %d", opts.maxPages);
    if (auto st = db->exec(limit.c_str()); !st) return fail(st.error());
  }
  Store s(std::move(*db));
  if (auto st = s.prepareAll(); !st) {
    // Only the search index can refuse its statements once the file passed its check:
    // it is made again from the stored turns.
    log::linef("velk-zuzo: local memory search index unreadable; rebuilding it from the stored turns");
    if (auto rb = s.begin(); !rb) return fail(rb.error());
    if (auto rb = s.rebuildIndex(); !rb) {
      s.rollback();
      return fail(rb.error());
    }
    if (auto rb = s.commit(); !rb) return fail(rb.error());
    if (auto again = s.prepareAll(); !again) return fail(again.error());
  }
  return s;
}

Result<Store> Store::openReader(const std::string& path) {
  auto db = Db::open(path, true);
  if (!db) return fail(db.error());
  Store s(std::move(*db));
  return s;
}

Status Store::prepareAll() {
  auto upsert = db_.prepare(
      "INSERT INTO turns(conversation_id, turn_id, position, turn_number, question, answer, blocks, short_summary,"
      " source, created_at, role, seen_at) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)"
      " ON CONFLICT(conversation_id, turn_id) DO UPDATE SET position = ?3, turn_number = ?4, question = ?5,"
      " answer = ?6, blocks = ?7, short_summary = ?8, source = ?9, created_at = ?10, role = ?11, seen_at = ?12");
  if (!upsert) return fail(upsert.error());
  auto append = db_.prepare(
      "INSERT OR IGNORE INTO events(conversation_id, turn_id, event_id, envelope, seen_at) VALUES(?1, ?2, ?3, ?4, ?5)");
  if (!append) return fail(append.error());
  auto trim = db_.prepare(
      "DELETE FROM events WHERE conversation_id = ?1 AND turn_id = ?2 AND id <= (SELECT id FROM events"
      " WHERE conversation_id = ?1 AND turn_id = ?2 ORDER BY id DESC LIMIT 1 OFFSET ?3)");
  if (!trim) return fail(trim.error());
  auto turns = db_.prepare(indexSQL(kIndexTurns, "conversation_id = ?1"));
  if (!turns) return fail(turns.error());
  auto names = db_.prepare(indexSQL(kIndexNames, "1"));
  if (!names) return fail(names.error());
  auto tools = db_.prepare(indexSQL(kIndexTools, "id > ?1"));
  if (!tools) return fail(tools.error());
  upsertTurn_ = std::move(*upsert);
  appendEvent_ = std::move(*append);
  trimEvents_ = std::move(*trim);
  indexTurns_ = std::move(*turns);
  indexNames_ = std::move(*names);
  indexTools_ = std::move(*tools);
  return {};
}

Status Store::begin() { return db_.exec("BEGIN IMMEDIATE"); }
Status Store::commit() { return db_.exec("COMMIT"); }
void Store::rollback() { (void)db_.exec("ROLLBACK"); }

namespace {

Status runWith(Db& db, std::string_view sql, const std::string& id) {
  auto st = db.prepare(sql);
  if (!st) return fail(st.error());
  st->bind(1, id);
  return st->run();
}

}  // namespace

Status Store::keepList(const std::vector<ListRow>& rows, std::int64_t now) {
  if (auto st = db_.exec("UPDATE conversations SET position = -1"); !st) return st;
  auto upsert = db_.prepare(
      "INSERT INTO conversations(id, position, record, seen_at) VALUES(?1, ?2, ?3, ?4)"
      " ON CONFLICT(id) DO UPDATE SET position = ?2, record = ?3, seen_at = ?4");
  if (!upsert) return fail(upsert.error());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    upsert->bind(1, rows[i].id).bind(2, static_cast<std::int64_t>(i)).bind(3, rows[i].record).bind(4, now);
    if (auto st = upsert->run(); !st) return st;
  }
  // A conversation the service no longer lists is forgotten with all it held.
  for (const char* sql : {"DELETE FROM events WHERE conversation_id IN (SELECT id FROM conversations WHERE position < 0)",
                          "DELETE FROM turns WHERE conversation_id IN (SELECT id FROM conversations WHERE position < 0)",
                          "DELETE FROM conversations WHERE position < 0"}) {
    if (auto st = db_.exec(sql); !st) return st;
  }
  return indexNames_.run();
}

Status Store::keepHistory(const std::string& convID, const std::vector<Turn>& turns, std::int64_t now) {
  if (auto st = runWith(db_, "UPDATE turns SET position = -1 WHERE conversation_id = ?1", convID); !st) return st;
  std::int64_t at = 0;
  for (const Turn& t : turns) {
    if (t.turn_id.empty()) continue;  // nothing to find it by again
    upsertTurn_.bind(1, convID).bind(2, t.turn_id).bind(3, at++).bind(4, t.turn_number).bind(5, t.question);
    upsertTurn_.bind(6, t.answer).bind(7, t.blocks).bind(8, t.short_summary).bind(9, t.source);
    upsertTurn_.bind(10, t.created_at).bind(11, t.role).bind(12, now);
    if (auto st = upsertTurn_.run(); !st) return st;
  }
  // Turns the service no longer lists go, with their events; events of a turn newer
  // than this history (it started while the history was on its way) stay.
  if (auto st = runWith(db_,
                        "DELETE FROM events WHERE conversation_id = ?1 AND turn_id IN"
                        " (SELECT turn_id FROM turns WHERE conversation_id = ?1 AND position < 0)",
                        convID);
      !st) {
    return st;
  }
  if (auto st = runWith(db_, "DELETE FROM turns WHERE conversation_id = ?1 AND position < 0", convID); !st) return st;
  if (auto st = runWith(db_, "UPDATE conversations SET history_kept = 1 WHERE id = ?1", convID); !st) return st;
  indexTurns_.bind(1, convID);
  return indexTurns_.run();
}

Status Store::keepEvents(const std::vector<Event>& events, std::int64_t now) {
  auto before = db_.number("SELECT coalesce(max(id), 0) FROM events");
  if (!before) return fail(before.error());
  std::set<std::pair<std::string_view, std::string_view>> touched;
  for (const Event& e : events) {
    appendEvent_.bind(1, e.conversation_id).bind(2, e.turn_id).bind(4, e.envelope).bind(5, now);
    if (!e.event_id.empty()) appendEvent_.bind(3, e.event_id);  // else NULL: never the same as another
    if (auto st = appendEvent_.run(); !st) return st;
    touched.emplace(e.conversation_id, e.turn_id);
  }
  for (const auto& [conv, turn] : touched) {
    trimEvents_.bind(1, conv).bind(2, turn).bind(3, kEventsPerTurn);
    if (auto st = trimEvents_.run(); !st) return st;
  }
  indexTools_.bind(1, *before);
  return indexTools_.run();
}

Result<Coverage> Store::coverage(std::int64_t limit) {
  Coverage out;
  auto counts = db_.prepare("SELECT count(*), coalesce(sum(history_kept), 0) FROM conversations");
  if (!counts) return fail(counts.error());
  if (auto row = counts->step(); !row) return fail(row.error());
  out.total = counts->integer(0);
  out.kept = counts->integer(1);
  auto pending = db_.prepare("SELECT id FROM conversations WHERE history_kept = 0 ORDER BY position LIMIT ?1");
  if (!pending) return fail(pending.error());
  pending->bind(1, limit);
  for (;;) {
    auto row = pending->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    out.pending.push_back(pending->text(0));
  }
  return out;
}

Status Store::rebuildIndex() {
  if (auto st = clearIndex(db_); !st) return st;
  return indexAll(db_);
}

Result<std::vector<Hit>> Store::search(const SearchQuery& q, std::int64_t limit) {
  std::vector<Hit> out;
  if (q.match.empty()) return out;
  auto st = db_.prepare(
      "SELECT s.rowid % 4, s.conversation_id, s.turn_id, s.at, snippet(search, 0, char(1), char(2), '…', 16),"
      " snippet(search, 1, char(1), char(2), '…', 16), coalesce(c.position, -1),"
      " CASE WHEN json_valid(c.record) THEN coalesce(json_extract(c.record, '$.name'), '') ELSE '' END"
      " FROM search s LEFT JOIN conversations c ON c.id = s.conversation_id"
      " WHERE search MATCH ?1 AND (?2 < 0 OR s.rowid % 4 = ?2)"
      " AND (?3 = '' OR (json_valid(c.record) AND json_extract(c.record, '$.mode') = ?3))"
      " ORDER BY s.rowid DESC LIMIT ?4");
  if (!st) return fail(st.error());
  st->bind(1, q.match).bind(2, static_cast<std::int64_t>(q.kind)).bind(3, q.mode).bind(4, limit);
  std::vector<std::int64_t> positions;
  std::vector<std::size_t> scores;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    Hit h{st->text(1), st->text(7), st->text(2), static_cast<SearchKind>(st->integer(0)), st->text(3),
          parseSnippet(st->text(4))};
    // Matched through its identifiers' split forms only: show those.
    if (h.snippet.marks.empty()) h.snippet = parseSnippet(st->text(5));
    out.push_back(std::move(h));
    positions.push_back(st->integer(6));
    // More of the words in the snippet is the better match. (bm25 would count each
    // word's documents across the whole index: 10 to 60 ms a query over 200,000 turns.)
    scores.push_back(h.snippet.marks.size());
  }
  // Conversations in the list's order (newest first), those not listed after them as
  // they came; inside each the best matches first, then the newest.
  std::map<std::string_view, std::size_t> firstHit;
  for (std::size_t i = 0; i < out.size(); ++i) firstHit.try_emplace(out[i].conversation_id, i);
  const auto place = [&](std::size_t i) {
    return std::tuple(positions[i] < 0 ? INT64_MAX : positions[i], firstHit[out[i].conversation_id], ~scores[i]);
  };
  std::vector<std::size_t> order(out.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return place(a) < place(b); });
  std::vector<Hit> sorted;
  sorted.reserve(out.size());
  for (std::size_t i : order) sorted.push_back(std::move(out[i]));
  return sorted;
}

Status Store::forgetBefore(std::int64_t cutoff) {
  for (const char* sql : {"DELETE FROM events WHERE seen_at < ?1",
                          "DELETE FROM turns WHERE seen_at < ?1",
                          "DELETE FROM events WHERE conversation_id IN (SELECT id FROM conversations WHERE seen_at < ?1)",
                          "DELETE FROM turns WHERE conversation_id IN (SELECT id FROM conversations WHERE seen_at < ?1)",
                          "DELETE FROM conversations WHERE seen_at < ?1"}) {
    auto st = db_.prepare(sql);
    if (!st) return fail(st.error());
    st->bind(1, cutoff);
    if (auto r = st->run(); !r) return r;
  }
  return {};
}

Result<std::vector<Usage>> Store::usage(std::int64_t since) {
  auto st = db_.prepare(
      "SELECT date(seen_at, 'unixepoch', 'localtime') AS day, coalesce(json_extract(envelope, '$.payload.model'), '') AS model,"
      " sum(coalesce(CAST(json_extract(envelope, '$.payload.tokens_in') AS INTEGER), 0)),"
      " sum(coalesce(CAST(json_extract(envelope, '$.payload.tokens_out') AS INTEGER), 0))"
      " FROM events WHERE seen_at >= ?1 AND json_extract(envelope, '$.event_type') = 'activity.llm_end'"
      " GROUP BY day, model ORDER BY day DESC, model");
  if (!st) return fail(st.error());
  st->bind(1, since);
  std::vector<Usage> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    out.push_back(Usage{st->text(0), st->text(1), st->integer(2), st->integer(3)});
  }
  return out;
}

void Store::close() {
  upsertTurn_ = Statement();
  appendEvent_ = Statement();
  trimEvents_ = Statement();
  indexTurns_ = Statement();
  indexNames_ = Statement();
  indexTools_ = Statement();
  db_ = Db();
}

Result<std::vector<std::string>> Store::list() {
  auto st = db_.prepare("SELECT record FROM conversations ORDER BY position");
  if (!st) return fail(st.error());
  std::vector<std::string> out;
  for (;;) {
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    out.push_back(st->text(0));
  }
  return out;
}

Result<Stored> Store::conversation(const std::string& convID) {
  Stored out;
  auto turns = db_.prepare(
      "SELECT turn_id, turn_number, question, answer, blocks, short_summary, source, created_at, role FROM turns"
      " WHERE conversation_id = ?1 ORDER BY position");
  if (!turns) return fail(turns.error());
  turns->bind(1, convID);
  for (;;) {
    auto row = turns->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    out.turns.push_back(Turn{turns->text(0), turns->integer(1), turns->text(2), turns->text(3), turns->text(4),
                             turns->text(5), turns->text(6), turns->text(7), turns->text(8)});
  }
  auto events = db_.prepare("SELECT envelope FROM events WHERE conversation_id = ?1 ORDER BY id");
  if (!events) return fail(events.error());
  events->bind(1, convID);
  for (;;) {
    auto row = events->step();
    if (!row) return fail(row.error());
    if (!*row) break;
    out.events.push_back(events->text(0));
  }
  return out;
}

}  // namespace velk::memory
