/*
 * Owns SQLite connections (Db) and prepared statements (Statement) as move-only handles. Failures
 * from open, exec, prepare, step and define become an Error whose payload keeps the primary result
 * code, which sqliteCode reads back. Db::open makes a connection and prepare hands out Statements
 * tied to it. Each Statement is bound, stepped, then reset before it is used again. define lets
 * SQL on the connection call a plain C++ text function.
 */
#include "memory/sqlite.hpp"

#include <sqlite3.h>

#include "base/format.hpp"

namespace velk::memory {

namespace {

struct Code {
  int code;
};

// The message comes from the connection when there is one, else from the code alone, since open
// may leave no handle. Masking keeps the primary code: SQLITE_IOERR_READ (266) & 0xff gives 10,
// SQLITE_IOERR.
Error sqliteError(std::string_view what, sqlite3* db, int rc) {
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return Error::WithPayload(strfmt("%s: %s", what, msg), Code{rc & 0xff});
}

}  // namespace

// Gives 0 for any error without a Code payload, such as one built outside this file.
int sqliteCode(const Error& err) {
  const Code* c = as<Code>(err);
  return c ? c->code : 0;
}

Statement& Statement::operator=(Statement&& o) noexcept {
  // Self-move is skipped because it would finalize the very handle it keeps.
  if (this != &o) {
    sqlite3_finalize(st_);
    st_ = o.st_;
    o.st_ = nullptr;
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(st_); }

Statement& Statement::bind(int at, std::string_view text) {
  sqlite3_bind_text64(st_, at, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return *this;
}

Statement& Statement::bind(int at, std::int64_t n) {
  sqlite3_bind_int64(st_, at, n);
  return *this;
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqliteError("step", sqlite3_db_handle(st_), rc));
}

// Resetting on both paths, which also clears bindings, leaves a statement that is held across
// calls ready for its next bindings.
Status Statement::run() {
  for (;;) {
    auto more = step();
    if (!more) {
      reset();
      return fail(more.error());
    }
    if (!*more) break;
  }
  reset();
  return {};
}

void Statement::reset() {
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

// A NULL column gives an empty string; the length comes from sqlite3_column_bytes, so embedded
// zero bytes are kept.
std::string Statement::text(int col) const {
  auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_, col));
  return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(st_, col))) : std::string();
}

std::int64_t Statement::integer(int col) const { return sqlite3_column_int64(st_, col); }

Db& Db::operator=(Db&& o) noexcept {
  if (this != &o) {
    sqlite3_close_v2(db_);
    db_ = o.db_;
    o.db_ = nullptr;
  }
  return *this;
}

Db::~Db() { sqlite3_close_v2(db_); }

Result<Db> Db::open(const std::string& path, bool readOnly) {
  sqlite3* db = nullptr;
  // No URI names and no shared cache: the path is a file name, nothing more.
  int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // A failed open can still leave a handle; its message is read before it is closed.
  if (rc != SQLITE_OK) {
    Error e = sqliteError("open", db, rc);
    sqlite3_close_v2(db);
    return fail(std::move(e));
  }
  sqlite3_extended_result_codes(db, 0);
  // Another connection of ours may hold the write lock for a batch.
  sqlite3_busy_timeout(db, 5000);
  return Db(db);
}

Status Db::exec(const char* sql) {
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(sqliteError("exec", db_, rc));
  return {};
}

Result<Statement> Db::prepare(std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  // Passing the size means the view need not end in a NUL byte.
  int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  if (rc != SQLITE_OK) return fail(sqliteError("prepare", db_, rc));
  return Statement(st);
}

Result<std::int64_t> Db::number(const char* sql) {
  auto st = prepare(sql);
  if (!st) return fail(st.error());
  auto row = st->step();
  if (!row) return fail(row.error());
  // A query with no rows yields 0.
  return *row ? st->integer(0) : 0;
}

Status Db::define(const char* name, std::string (*fn)(std::string_view)) {
  // The lambda captures nothing, so it converts to SQLite's C callback; the target function
  // travels as the user-data pointer.
  const auto call = [](sqlite3_context* ctx, int, sqlite3_value** argv) {
    auto p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    if (!p) return sqlite3_result_null(ctx);
    auto f = reinterpret_cast<std::string (*)(std::string_view)>(sqlite3_user_data(ctx));
    std::string out = f(std::string_view(p, static_cast<std::size_t>(sqlite3_value_bytes(argv[0]))));
    sqlite3_result_text64(ctx, out.data(), out.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  };
  // SQLITE_DIRECTONLY keeps the function out of triggers, views and schema code.
  int rc = sqlite3_create_function_v2(db_, name, 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_DIRECTONLY,
                                      reinterpret_cast<void*>(fn), call, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(sqliteError("define", db_, rc));
  return {};
}

Error Db::error(std::string_view what) const { return sqliteError(what, db_, sqlite3_errcode(db_)); }

}  // namespace velk::memory
