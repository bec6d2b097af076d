/*
 * Wraps the SQLite calls for opening a connection, running statements on it and turning result
 * codes into a StoreError and a message. A failed prepare leaves the statement empty, so ok() is
 * tested before anything is bound or stepped.
 */
#include "library/sqlite_handle.h"

#include "library/gathered_journal.h"

namespace mirovane::sqlite {

int open(const std::string& path, int flags, sqlite3** db) {
  // Must come first: the null VFS name below picks whatever is the default at that moment.
  gatherJournalWrites();
  return sqlite3_open_v2(path.c_str(), db, flags, nullptr);
}

Statement::Statement(sqlite3* db, std::string_view sql) {
  if (sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT,
                         &m_stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
  }
}

Statement& Statement::operator=(Statement&& other) noexcept {
  // Self-assignment would otherwise finalize the very statement being kept.
  if (this != &other) {
    sqlite3_finalize(m_stmt);
    m_stmt = other.m_stmt;
    other.m_stmt = nullptr;
  }
  return *this;
}

void Statement::bindBytes(int index, std::string_view bytes) {
  // A zero-length blob must still be a blob, not NULL: pass a valid pointer.
  static const char kEmpty = 0;
  sqlite3_bind_blob64(m_stmt, index, bytes.empty() ? &kEmpty : bytes.data(), bytes.size(),
                      SQLITE_STATIC);
}

void Statement::bindValue(int index, const FieldValue& value) {
  if (const auto* number = std::get_if<std::int32_t>(&value)) {
    bindInt(index, *number);
  } else {
    bindBytes(index, std::get<std::string>(value));
  }
}

std::string_view Statement::columnBytes(int column) const {
  const void* data = sqlite3_column_blob(m_stmt, column);
  const int size = sqlite3_column_bytes(m_stmt, column);
  if (data == nullptr || size <= 0)
    return {};
  return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
}

int runToEnd(Statement& statement) {
  int rc = statement.step();
  while (rc == SQLITE_ROW)
    rc = statement.step();
  // The step's result is already in rc. Reset also clears the bindings, so a caller that loops
  // binds every parameter again before each run.
  statement.reset();
  return rc;
}

int exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

StoreError errorOf(int resultCode) {
  // The low byte is the primary code: SQLITE_BUSY_SNAPSHOT, 517, becomes 5, SQLITE_BUSY.
  switch (resultCode & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return StoreError::None;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return StoreError::Busy;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
      return StoreError::NotATable;
    default:
      return StoreError::Io;
  }
}

std::string detailOf(sqlite3* db, int resultCode) {
  // A connection whose latest call succeeded has no message of its own for resultCode.
  if (db != nullptr && sqlite3_errcode(db) != SQLITE_OK)
    return sqlite3_errmsg(db);
  return sqlite3_errstr(resultCode);
}

}  // namespace mirovane::sqlite
