#include "library/table_scan.h"

#include <sqlite3.h>

#include <algorithm>

#include "library/sqlite_handle.h"

namespace mirovane {

struct TableScanner::Engine {
  sqlite3* db = nullptr;
  sqlite::Statement rows;
  bool inTransaction = false;

  ~Engine() {
    rows = sqlite::Statement();
    if (inTransaction)
      sqlite::exec(db, "COMMIT");
    sqlite3_close(db);
  }
  table_file::Failure failure(int rc) const {
    return {sqlite::errorOf(rc), sqlite::detailOf(db, rc)};
  }
};

std::unique_ptr<TableScanner> TableScanner::open(const std::string& path,
                                                 table_file::Failure* failure) {
  return open(path, failure, Slice{});
}

std::unique_ptr<TableScanner> TableScanner::open(const std::string& path,
                                                 table_file::Failure* failure, const Slice& slice) {
  auto setFailure = [&](table_file::Failure f) {
    if (failure != nullptr)
      *failure = std::move(f);
    return nullptr;
  };
  auto engine = std::make_unique<Engine>();
  int rc = sqlite::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, &engine->db);
  if (rc != SQLITE_OK)
    return setFailure(engine->failure(rc));
  sqlite3_busy_timeout(engine->db, slice.busyTimeoutMs);
  if (slice.mapFile) {
    sqlite::exec(engine->db, "PRAGMA mmap_size=4294967296");
  } else {
    // Each page is read once: a few pages hold the path down the tree, and a larger cache
    // would only allocate pages to throw them away (under the engine's one memory lock).
    sqlite::exec(engine->db, "PRAGMA cache_size=32");
  }
  // The fields and the records must come from one state of the file.
  if (rc = sqlite::exec(engine->db, "BEGIN"); rc != SQLITE_OK)
    return setFailure(engine->failure(rc));
  engine->inTransaction = true;
  std::vector<FieldDescription> fields;
  if (std::optional<table_file::Failure> problem = table_file::readLayout(engine->db, fields))
    return setFailure(*problem);
  std::string sql = "SELECT deleted";
  for (std::size_t i = 0; i < fields.size(); ++i)
    sql += ", " + table_file::columnName(i);
  sql += ", id FROM records WHERE id >= ?1 AND id < ?2 ORDER BY id";
  engine->rows = sqlite::Statement(engine->db, sql);
  if (!engine->rows.ok())
    return setFailure(engine->failure(sqlite3_errcode(engine->db)));
  // Ids rise in record order (table_file.h); the slices cut the span between the smallest and
  // the largest into equal parts. Every scanner of one state computes the same cuts.
  std::int64_t lowest = 0;
  std::int64_t highest = 0;
  bool rollbackJournal = true;
  {
    // Apart: the engine finds a lone min() or max() of the key in the tree at once, but
    // scans the whole table for the two together.
    sqlite::Statement low(engine->db, "SELECT min(id) FROM records");
    sqlite::Statement high(engine->db, "SELECT max(id) FROM records");
    if (!low.ok() || !high.ok() || low.step() != SQLITE_ROW || high.step() != SQLITE_ROW)
      return setFailure(engine->failure(sqlite3_errcode(engine->db)));
    lowest = low.columnInt(0);
    highest = high.columnInt(0);
    sqlite::Statement mode(engine->db, "PRAGMA journal_mode");
    rollbackJournal = mode.ok() && mode.step() == SQLITE_ROW && mode.columnBytes(0) != "wal";
  }
  const int count = std::max(slice.count, 1);
  const int index = std::clamp(slice.index, 0, count - 1);
  const std::int64_t width = highest - lowest + 1;
  auto cut = [&](int k) {
    return k == 0 ? INT64_MIN : k == count ? INT64_MAX : lowest + width * k / count;
  };
  engine->rows.bindInt(1, cut(index));
  engine->rows.bindInt(2, cut(index + 1));
  auto scanner =
      std::unique_ptr<TableScanner>(new TableScanner(std::move(engine), std::move(fields)));
  scanner->m_rollbackJournal = rollbackJournal;
  return scanner;
}

TableScanner::TableScanner(std::unique_ptr<Engine> engine, std::vector<FieldDescription> fields)
    : m_engine(std::move(engine)), m_fields(std::move(fields)) {}

TableScanner::~TableScanner() = default;

bool TableScanner::next() {
  if (m_ended)
    return false;
  const int rc = m_engine->rows.step();
  if (rc == SQLITE_ROW) {
    ++m_position;
    return true;
  }
  m_ended = true;
  if (rc != SQLITE_DONE)
    m_failure = m_engine->failure(rc);
  // Let writers in as soon as the records are read.
  m_engine->rows = sqlite::Statement();
  if (m_engine->inTransaction) {
    sqlite::exec(m_engine->db, "COMMIT");
    m_engine->inTransaction = false;
  }
  return false;
}

bool TableScanner::deleted() const {
  return m_engine->rows.columnInt(0) != 0;
}

std::string_view TableScanner::text(std::size_t k) const {
  std::string_view bytes = m_engine->rows.columnBytes(static_cast<int>(k) + 1);
  // As the store reads a field: up to the first zero byte.
  return bytes.substr(0, bytes.find('\0'));
}

std::int64_t TableScanner::id() const {
  return m_engine->rows.columnInt(static_cast<int>(m_fields.size()) + 1);
}

std::int32_t TableScanner::integer(std::size_t k) const {
  return static_cast<std::int32_t>(m_engine->rows.columnInt(static_cast<int>(k) + 1));
}

}  // namespace mirovane
