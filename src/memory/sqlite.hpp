#pragma once
// A thin owner of SQLite connections and statements: errors as values carrying the
// primary result code, parameters only ever bound, never spliced into SQL.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace velk::memory {

/// The primary SQLite result code an error carries (SQLITE_CORRUPT, SQLITE_FULL, …), or 0.
int sqliteCode(const Error& err);

class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* st) : st_(st) {}
  Statement(Statement&& o) noexcept : st_(o.st_) { o.st_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept;
  ~Statement();

  /// Binds by 1-based position; texts are copied by SQLite.
  Statement& bind(int at, std::string_view text);
  Statement& bind(int at, std::int64_t n);
  /// True while a row is there, false once done; an error otherwise.
  Result<bool> step();
  /// Steps to the end, for a statement that returns no rows.
  Status run();
  /// Ready to run again with new bindings.
  void reset();

  std::string text(int col) const;
  std::int64_t integer(int col) const;

 private:
  sqlite3_stmt* st_ = nullptr;
};

class Db {
 public:
  Db() = default;
  Db(Db&& o) noexcept : db_(o.db_) { o.db_ = nullptr; }
  Db& operator=(Db&& o) noexcept;
  ~Db();

  /// Opens (creating when asked) the file at `path`; reading only when `readOnly`.
  static Result<Db> open(const std::string& path, bool readOnly);

  Status exec(const char* sql);
  Result<Statement> prepare(std::string_view sql);
  /// The first column of the first row of `sql` as a number (PRAGMA user_version, …).
  Result<std::int64_t> number(const char* sql);
  /// Makes `fn` callable from this connection's SQL as `name(text)`: a text function
  /// without side effects, NULL in giving NULL out.
  Status define(const char* name, std::string (*fn)(std::string_view));
  /// The error SQLite holds now, as "<what>: <message>" with its code.
  Error error(std::string_view what) const;
  explicit operator bool() const { return db_ != nullptr; }

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

}  // namespace velk::memory
