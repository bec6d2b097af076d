// Thin owners for SQLite connections and prepared statements, plus the mapping of engine result
// codes to StoreError. A connection and its statements belong to one thread.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "library/table_store.h"

namespace mirovane::sqlite {

// A prepared statement; finalized on destruction. Invariant: m_stmt is null or prepared.
class Statement {
 public:
  Statement() = default;
  // Prepares sql once for repeated use; ok() tells whether that worked.
  Statement(sqlite3* db, std::string_view sql);
  ~Statement() { sqlite3_finalize(m_stmt); }
  Statement(Statement&& other) noexcept : m_stmt(other.m_stmt) { other.m_stmt = nullptr; }
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return m_stmt != nullptr; }
  sqlite3_stmt* get() const { return m_stmt; }

  // Parameters are 1-based. Texts are bound as BLOBs: the bytes are GBK, never UTF-8.
  // REQUIRES: bound bytes stay valid until reset() (they are not copied).
  void bindInt(int index, std::int64_t value) { sqlite3_bind_int64(m_stmt, index, value); }
  void bindBytes(int index, std::string_view bytes);
  void bindValue(int index, const FieldValue& value);

  int step() { return sqlite3_step(m_stmt); }
  // Ends a run: makes the statement reusable and releases its read lock.
  void reset() {
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
  }

  std::int64_t columnInt(int column) const { return sqlite3_column_int64(m_stmt, column); }
  std::string_view columnBytes(int column) const;
  bool columnIsNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

 private:
  sqlite3_stmt* m_stmt = nullptr;
};

// Opens a connection to path with the engine's flags, through the VFS that gathers journal
// writes (library/gathered_journal.h); the engine's result. *db is set even on failure and
// must be closed.
int open(const std::string& path, int flags, sqlite3** db);

// Runs one statement to completion, resetting it; returns the engine result (SQLITE_DONE or
// SQLITE_ROW mean success).
int runToEnd(Statement& statement);

// Runs SQL text that has no parameters; returns the engine result (SQLITE_OK on success).
int exec(sqlite3* db, const char* sql);

// The StoreError a failed engine call stands for.
StoreError errorOf(int resultCode);

// The engine's message for the connection's last failure, or the code's generic text.
std::string detailOf(sqlite3* db, int resultCode);

}  // namespace mirovane::sqlite
