// The table store over SQLite: one connection per open table file.
//
// Reads are served from memory where possible so that a scan (go to first record, then read and
// skip) stays cheap: the record count is cached, a position maps to its row id directly (ids are
// 1..count, see table_file.h), and rows are read ahead in blocks. Changes committed by other
// connections are noticed through PRAGMA data_version by open, select table, go to first record,
// find record, every write, and every read that has to fetch a new block of rows; record count,
// field count, skip and reads served from the current block use the state of the last check.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <map>
#include <mutex>
#include <vector>

#include "fileid/lock_guard.h"
#include "library/sqlite_handle.h"
#include "library/table_file.h"
#include "library/table_store.h"
#include "text/gbk.h"

namespace mirovane {
namespace {

using sqlite::Statement;

constexpr int kBusyTimeoutMs = 2000;
constexpr std::int64_t kFirstBlockRows = 16;  // a read after a jump fetches this many rows
constexpr std::int64_t kMaxBlockRows = 1024;  // sequential reads double up to this many

// Several stores in one process may open the same file; the lock registry must keep it until
// the last of them closes it. Use counts keyed by full path.
class LockedFiles {
 public:
  static void retain(const std::string& path) {
    std::lock_guard guard(mutex());
    if (users()[path]++ == 0)
      fileid::registerLockedFile(path);
  }
  static void release(const std::string& path) {
    std::lock_guard guard(mutex());
    auto it = users().find(path);
    if (it == users().end())
      return;
    if (--it->second == 0) {
      users().erase(it);
      fileid::unregisterLockedFile(path);
    }
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::map<std::string, int>& users() {
    static std::map<std::string, int> u;
    return u;
  }
};

unsigned char foldAscii(unsigned char b) {
  return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b - 'A' + 'a') : b;
}

// Paths are UTF-8, where folding ASCII letters never touches a multi-byte character.
bool pathsEqual(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return foldAscii(static_cast<unsigned char>(x)) ==
                  foldAscii(static_cast<unsigned char>(y));
         });
}

std::string fullPathOf(const std::string& path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec)
    return path;
  return full.lexically_normal().string();
}

// The table's name: its file name without directory and extension, as GBK.
std::string tableNameOf(const std::string& path) {
  const std::string stem = std::filesystem::path(path).stem().string();
  std::optional<std::string> gbk = text::utf8ToGbk(stem);
  return gbk ? *gbk : stem;
}

bool fitsField(const FieldDescription& field, const FieldValue& value) {
  return std::holds_alternative<std::int32_t>(value) == (field.type == FieldType::Integer);
}

FieldValue emptyValue(const FieldDescription& field) {
  if (field.type == FieldType::Integer)
    return std::int32_t{0};
  return std::string();
}

// A text as the field keeps it: cut to the width at a whole character and ending before any
// zero byte, which is exactly what reading it back yields.
FieldValue storedValue(const FieldDescription& field, const FieldValue& value) {
  const auto* textValue = std::get_if<std::string>(&value);
  if (textValue == nullptr)
    return value;
  std::string_view cut =
      text::cutToWidth(*textValue, static_cast<std::size_t>(field.maxTextLength));
  cut = cut.substr(0, cut.find('\0'));
  return std::string(cut);
}

// Rows [first, first + rows) of a table as last read from its file.
class RowBlock {
 public:
  bool holds(std::int64_t position) const {
    return position >= m_first && position < m_first + m_rows;
  }
  std::int64_t first() const { return m_first; }
  std::int64_t rows() const { return m_rows; }
  std::int64_t end() const { return m_first + m_rows; }

  void clear() {
    m_rows = 0;
    m_deleted.clear();
    m_cells.clear();
    m_bytes.clear();
  }

  // REQUIRES: fieldCount > 0. Rows not filled in afterwards read as empty values.
  void reset(std::int64_t first, std::int64_t rows, std::size_t fieldCount) {
    clear();
    m_first = first;
    m_rows = rows;
    m_fieldCount = fieldCount;
    m_deleted.assign(static_cast<std::size_t>(rows), 0);
    m_cells.assign(static_cast<std::size_t>(rows) * fieldCount, Cell{});
  }

  // Fills row (id - 1) from a statement whose columns are id, deleted, f1..fn.
  void fill(const Statement& row) {
    const std::int64_t position = row.columnInt(0) - 1;
    if (!holds(position))
      return;
    const auto r = static_cast<std::size_t>(position - m_first);
    m_deleted[r] = row.columnInt(1) != 0;
    for (std::size_t k = 0; k < m_fieldCount; ++k) {
      const int column = static_cast<int>(k) + 2;
      Cell& cell = m_cells[r * m_fieldCount + k];
      if (sqlite3_column_type(row.get(), column) == SQLITE_INTEGER) {
        cell.number = static_cast<std::int32_t>(row.columnInt(column));
      } else {
        setText(cell, row.columnBytes(column));
      }
    }
  }

  // REQUIRES: holds(position).
  bool deleted(std::int64_t position) const {
    return m_deleted[static_cast<std::size_t>(position - m_first)] != 0;
  }
  void setDeleted(std::int64_t position) {
    if (holds(position))
      m_deleted[static_cast<std::size_t>(position - m_first)] = 1;
  }

  // REQUIRES: holds(position), k < fieldCount.
  FieldValue value(std::int64_t position, std::size_t k, FieldType type) const {
    const Cell& cell = cellAt(position, k);
    if (type == FieldType::Integer)
      return cell.number;
    return m_bytes.substr(cell.offset, cell.length);
  }

  void setValue(std::int64_t position, std::size_t k, const FieldValue& value) {
    if (!holds(position))
      return;
    Cell& cell = m_cells[static_cast<std::size_t>(position - m_first) * m_fieldCount + k];
    if (const auto* number = std::get_if<std::int32_t>(&value)) {
      cell.number = *number;
    } else {
      setText(cell, std::get<std::string>(value));
    }
  }

 private:
  struct Cell {
    std::int32_t number = 0;
    std::uint32_t offset = 0;  // text bytes in m_bytes
    std::uint32_t length = 0;
  };

  const Cell& cellAt(std::int64_t position, std::size_t k) const {
    return m_cells[static_cast<std::size_t>(position - m_first) * m_fieldCount + k];
  }
  void setText(Cell& cell, std::string_view bytes) {
    cell.offset = static_cast<std::uint32_t>(m_bytes.size());
    cell.length = static_cast<std::uint32_t>(bytes.size());
    m_bytes.append(bytes);
  }

  std::int64_t m_first = 0;
  std::int64_t m_rows = 0;  // 0: the block holds nothing
  std::size_t m_fieldCount = 0;
  std::vector<unsigned char> m_deleted;  // one per row
  std::vector<Cell> m_cells;             // rows * fieldCount, row by row
  std::string m_bytes;                   // the texts of all cells
};

// One open table. Invariants: db is open; count is the record count as of the last check
// against the file (dataVersion); -1 <= position <= count; the block only holds rows read
// since that check.
struct Table {
  std::string path;      // as given to open table
  std::string fullPath;  // absolute, for the already-open check and the lock registry
  std::string name;      // GBK, for select table
  std::vector<FieldDescription> fields;
  sqlite3* db = nullptr;

  std::int64_t count = 0;
  std::int64_t position = 0;
  std::int64_t dataVersion = -1;
  RowBlock block;

  Statement dataVersionQuery;
  Statement maxIdQuery;
  Statement blockQuery;  // rows with id in [?1, ?2)
  Statement insert;
  Statement markDeleted;               // by id
  std::vector<Statement> findByField;  // per field: first id >= ?2 whose field = ?1
  std::vector<Statement> updateById;   // per field
  std::map<std::pair<std::size_t, std::size_t>, Statement> updateWhere;  // (set, where)
  std::vector<Statement> deleteWhere;                                    // per field

  Table() = default;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  ~Table() {
    // Statements first: a connection with live statements does not close.
    dataVersionQuery = Statement();
    maxIdQuery = Statement();
    blockQuery = Statement();
    insert = Statement();
    markDeleted = Statement();
    findByField.clear();
    updateById.clear();
    updateWhere.clear();
    deleteWhere.clear();
    sqlite3_close(db);
  }

  bool isRecord() const { return position >= 0 && position < count; }

  std::string allColumns() const {
    std::string columns = "id, deleted";
    for (std::size_t i = 0; i < fields.size(); ++i)
      columns += ", " + table_file::columnName(i);
    return columns;
  }
};

// Statement cache helper: prepares on first use.
Statement& prepared(Statement& slot, sqlite3* db, const std::string& sql) {
  if (!slot.ok())
    slot = Statement(db, sql);
  return slot;
}

class SqliteTableStore final : public TableStore {
 public:
  SqliteTableStore() = default;
  ~SqliteTableStore() override { closeAllTables(); }

  bool createTable(const std::string& path, std::span<const FieldDescription> list) override;
  bool openTable(const std::string& path) override;
  bool selectTable(std::string_view name) override;
  void closeAllTables() override;
  std::string currentTableName() const override { return m_current ? m_current->name : ""; }

  std::int64_t recordCount() override { return m_current ? m_current->count : 0; }
  int fieldCount() override { return m_current ? static_cast<int>(m_current->fields.size()) : 0; }
  std::string fieldName(int number) override {
    std::optional<FieldDescription> field = fieldDescription(number);
    return field ? field->name : std::string();
  }
  std::optional<FieldDescription> fieldDescription(int number) override;

  std::int64_t currentRecord() override { return m_current ? m_current->position : -1; }
  bool goToFirstRecord() override;
  bool skip(std::int64_t n) override;

  FieldValue readField(FieldRef field) override;
  bool isDeleted() override;

  bool writeField(std::string_view field, const FieldValue& value) override;
  bool addRecord(std::span<const FieldValue> values) override;
  bool findRecord(const Condition& condition) override;
  bool replaceField(std::string_view field, const FieldValue& value) override {
    return writeField(field, value);
  }
  bool replaceField(const Condition& condition, std::string_view field,
                    const FieldValue& value) override;
  bool deleteRecord() override;
  bool deleteRecord(const Condition& condition) override;
  bool purgeDeletedRecords() override;
  bool clearTable() override;

  bool beginBatch() override;
  bool commitBatch() override;
  void rollbackBatch() override;

  StoreError lastError() const override { return m_error; }
  std::string lastErrorDetail() const override { return m_detail; }

 private:
  friend class WriteScope;

  bool fail(StoreError error, std::string detail = {}) {
    m_error = error;
    m_detail = std::move(detail);
    return false;
  }
  bool failEngine(Table& table, int rc) {
    return fail(sqlite::errorOf(rc), sqlite::detailOf(table.db, rc));
  }

  // 0-based field index, or -1 (and the error set) when there is no such field.
  int fieldIndex(const Table& table, FieldRef field);
  int fieldIndex(const Table& table, std::string_view name) {
    return fieldIndex(table, FieldRef(name));
  }

  // Takes in changes committed by other connections since the last check.
  // REQUIRES: inside a transaction when the caller reads on, so both see one state.
  bool syncWithFile(Table& table);
  bool reloadCount(Table& table);
  // Makes sure the block holds the current record; false when there is none to read.
  bool loadCurrentRow(Table& table);

  std::vector<std::unique_ptr<Table>> m_tables;  // in the order they were opened
  Table* m_current = nullptr;                    // null or one of m_tables
  Table* m_batch = nullptr;                      // table with an open batch, or null
  std::int64_t m_batchCount = 0;                 // count and position at beginBatch
  std::int64_t m_batchPosition = 0;
  StoreError m_error = StoreError::None;
  std::string m_detail;
};

// One write operation as a transaction of its own, or as a savepoint inside the open batch.
// On failure the in-memory state returns to what it was when the operation began.
class WriteScope {
 public:
  WriteScope(SqliteTableStore& store, Table& table)
      : m_store(store), m_table(table), m_inBatch(store.m_batch == &table) {}
  WriteScope(const WriteScope&) = delete;
  WriteScope& operator=(const WriteScope&) = delete;
  ~WriteScope() {
    if (!m_open)
      return;
    if (m_inBatch) {
      sqlite::exec(m_table.db, "ROLLBACK TO op; RELEASE op");
    } else {
      sqlite::exec(m_table.db, "ROLLBACK");
    }
    m_table.count = m_count;
    m_table.position = m_position;
    m_table.block.clear();
  }

  bool begin() {
    int rc = sqlite::exec(m_table.db, m_inBatch ? "SAVEPOINT op" : "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK)
      return m_store.failEngine(m_table, rc);
    m_open = true;
    m_count = m_table.count;
    m_position = m_table.position;
    if (!m_inBatch && !m_store.syncWithFile(m_table))
      return false;
    m_count = m_table.count;
    m_position = m_table.position;
    return true;
  }

  // A failed statement inside the operation.
  bool fail(int rc) { return m_store.failEngine(m_table, rc); }

  bool commit() {
    int rc = sqlite::exec(m_table.db, m_inBatch ? "RELEASE op" : "COMMIT");
    if (rc != SQLITE_OK)
      return fail(rc);
    m_open = false;
    return true;
  }

 private:
  SqliteTableStore& m_store;
  Table& m_table;
  const bool m_inBatch;
  bool m_open = false;
  std::int64_t m_count = 0;
  std::int64_t m_position = 0;
};

// A read transaction around a check against the file and the reads that follow it; inside a
// batch the batch's transaction already serves.
class ReadScope {
 public:
  explicit ReadScope(sqlite3* db) : m_db(db), m_own(sqlite3_get_autocommit(db) != 0) {
    if (m_own && sqlite::exec(m_db, "BEGIN") != SQLITE_OK)
      m_own = false;
  }
  ~ReadScope() {
    if (m_own)
      sqlite::exec(m_db, "COMMIT");
  }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  sqlite3* m_db;
  bool m_own;
};

int SqliteTableStore::fieldIndex(const Table& table, FieldRef field) {
  if (const int* number = std::get_if<int>(&field)) {
    if (*number >= 1 && *number <= static_cast<int>(table.fields.size()))
      return *number - 1;
  } else {
    const std::string_view name = std::get<std::string_view>(field);
    for (std::size_t i = 0; i < table.fields.size(); ++i) {
      if (table_file::namesEqual(table.fields[i].name, name))
        return static_cast<int>(i);
    }
  }
  fail(StoreError::InvalidArgument, "no such field");
  return -1;
}

bool SqliteTableStore::reloadCount(Table& table) {
  int rc = table.maxIdQuery.step();
  if (rc != SQLITE_ROW) {
    table.maxIdQuery.reset();
    return failEngine(table, rc);
  }
  table.count = table.maxIdQuery.columnIsNull(0) ? 0 : table.maxIdQuery.columnInt(0);
  table.maxIdQuery.reset();
  table.position = std::min(table.position, table.count);
  table.block.clear();
  return true;
}

bool SqliteTableStore::syncWithFile(Table& table) {
  if (m_batch == &table)
    return true;  // the batch holds the write lock: nobody else wrote
  int rc = table.dataVersionQuery.step();
  if (rc != SQLITE_ROW) {
    table.dataVersionQuery.reset();
    return failEngine(table, rc);
  }
  const std::int64_t version = table.dataVersionQuery.columnInt(0);
  table.dataVersionQuery.reset();
  if (version == table.dataVersion)
    return true;
  table.dataVersion = version;
  return reloadCount(table);
}

bool SqliteTableStore::loadCurrentRow(Table& table) {
  if (!table.isRecord())
    return false;
  if (table.block.holds(table.position))
    return true;
  // Reading on from the end of the block: read further ahead each time.
  const bool sequential = table.block.rows() > 0 && table.position == table.block.end();
  const std::int64_t rows =
      sequential ? std::min(kMaxBlockRows, table.block.rows() * 2) : kFirstBlockRows;
  ReadScope scope(table.db);
  if (!syncWithFile(table) || !table.isRecord())
    return false;
  const std::int64_t first = table.position;
  table.block.reset(first, std::min(rows, table.count - first), table.fields.size());
  Statement& query = table.blockQuery;
  query.bindInt(1, first + 1);
  query.bindInt(2, first + 1 + table.block.rows());
  int rc;
  while ((rc = query.step()) == SQLITE_ROW)
    table.block.fill(query);
  query.reset();
  if (rc != SQLITE_DONE) {
    table.block.clear();
    return failEngine(table, rc);
  }
  return true;
}

bool SqliteTableStore::createTable(const std::string& path,
                                   std::span<const FieldDescription> list) {
  std::optional<std::vector<FieldDescription>> fields = table_file::validFieldList(list);
  if (!fields)
    return fail(StoreError::InvalidArgument, "invalid field description list");
  // Replacing the file of an open table would pull it from under its connection.
  const std::string full = fullPathOf(path);
  for (const auto& table : m_tables) {
    if (pathsEqual(table->fullPath, full))
      return fail(StoreError::AlreadyOpen, path);
  }
  if (std::optional<table_file::Failure> failure = table_file::createFile(path, *fields)) {
    return fail(failure->error, failure->detail);
  }
  return true;
}

bool SqliteTableStore::openTable(const std::string& path) {
  const std::string full = fullPathOf(path);
  for (const auto& table : m_tables) {
    if (pathsEqual(table->fullPath, full))
      return fail(StoreError::AlreadyOpen, path);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0)
    return fail(StoreError::Io, "no such file: " + path);
  if (!S_ISREG(st.st_mode))
    return fail(StoreError::NotATable, "not a regular file: " + path);

  auto table = std::make_unique<Table>();
  table->path = path;
  table->fullPath = full;
  table->name = tableNameOf(path);
  LockedFiles::retain(full);
  // Hands the registration back unless the table ends up open.
  struct Release {
    const std::string& path;
    bool keep = false;
    ~Release() {
      if (!keep)
        LockedFiles::release(path);
    }
  } release{full};

  // Without SQLITE_OPEN_CREATE: a missing file must not be created here.
  int rc = sqlite3_open_v2(path.c_str(), &table->db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK)
    return failEngine(*table, rc);
  sqlite3_busy_timeout(table->db, kBusyTimeoutMs);

  // Recognise the file before anything could write to it.
  if (std::optional<table_file::Failure> failure =
          table_file::readLayout(table->db, table->fields)) {
    return fail(failure->error, failure->detail);
  }
  for (const char* sql : {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL"}) {
    rc = sqlite::exec(table->db, sql);
    if (rc != SQLITE_OK)
      return failEngine(*table, rc);
  }

  const std::string columns = table->allColumns();
  table->dataVersionQuery = Statement(table->db, "PRAGMA data_version");
  table->maxIdQuery = Statement(table->db, "SELECT max(id) FROM records");
  table->blockQuery = Statement(
      table->db, "SELECT " + columns + " FROM records WHERE id >= ?1 AND id < ?2 ORDER BY id");
  std::string insert = "INSERT INTO records(" + columns + ") VALUES(?1, 0";
  for (std::size_t i = 0; i < table->fields.size(); ++i)
    insert += ", ?" + std::to_string(i + 2);
  table->insert = Statement(table->db, insert + ")");
  table->markDeleted = Statement(table->db, "UPDATE records SET deleted = 1 WHERE id = ?1");
  if (!table->dataVersionQuery.ok() || !table->maxIdQuery.ok() || !table->blockQuery.ok() ||
      !table->insert.ok() || !table->markDeleted.ok()) {
    return failEngine(*table, sqlite3_errcode(table->db));
  }
  table->findByField.resize(table->fields.size());
  table->updateById.resize(table->fields.size());
  table->deleteWhere.resize(table->fields.size());

  {
    ReadScope scope(table->db);
    if (!syncWithFile(*table))
      return false;
  }
  table->position = 0;
  release.keep = true;
  m_tables.push_back(std::move(table));
  m_current = m_tables.back().get();
  return true;
}

bool SqliteTableStore::selectTable(std::string_view name) {
  for (auto it = m_tables.rbegin(); it != m_tables.rend(); ++it) {
    if (table_file::namesEqual((*it)->name, name)) {
      m_current = it->get();
      // A failed check leaves the cached state; the table is selected all the same.
      syncWithFile(*m_current);
      return true;
    }
  }
  return fail(StoreError::InvalidArgument, "no open table of that name");
}

void SqliteTableStore::closeAllTables() {
  if (m_batch != nullptr)
    rollbackBatch();
  for (auto& table : m_tables) {
    const std::string full = table->fullPath;
    table.reset();  // closes the connection before the lock registration goes
    LockedFiles::release(full);
  }
  m_tables.clear();
  m_current = nullptr;
}

std::optional<FieldDescription> SqliteTableStore::fieldDescription(int number) {
  if (m_current == nullptr || number < 1 || number > static_cast<int>(m_current->fields.size())) {
    return std::nullopt;
  }
  return m_current->fields[static_cast<std::size_t>(number - 1)];
}

bool SqliteTableStore::goToFirstRecord() {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  syncWithFile(*m_current);
  m_current->position = 0;
  return true;
}

bool SqliteTableStore::skip(std::int64_t n) {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  Table& t = *m_current;
  if (n == 0)
    return true;
  if (t.count == 0)
    return fail(StoreError::NoRecord, "empty table");
  if (n > 0) {
    if (t.position >= t.count)
      return fail(StoreError::NoRecord, "past the end");
    t.position = (n >= t.count - t.position) ? t.count : t.position + n;
  } else {
    if (t.position <= -1)
      return fail(StoreError::NoRecord, "before the first record");
    // position + 1 is at least 0 here, so -n > position + 1 cannot overflow the other way.
    t.position = (n < -(t.position + 1)) ? -1 : t.position + n;
  }
  return true;
}

FieldValue SqliteTableStore::readField(FieldRef field) {
  if (m_current == nullptr) {
    fail(StoreError::NoCurrentTable);
    return std::string();
  }
  Table& t = *m_current;
  const int k = fieldIndex(t, field);
  if (k < 0)
    return std::string();
  const FieldDescription& description = t.fields[static_cast<std::size_t>(k)];
  if (!loadCurrentRow(t))
    return emptyValue(description);
  return t.block.value(t.position, static_cast<std::size_t>(k), description.type);
}

bool SqliteTableStore::isDeleted() {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  Table& t = *m_current;
  return loadCurrentRow(t) && t.block.deleted(t.position);
}

bool SqliteTableStore::writeField(std::string_view field, const FieldValue& value) {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  Table& t = *m_current;
  const int k = fieldIndex(t, field);
  if (k < 0)
    return false;
  const auto index = static_cast<std::size_t>(k);
  if (!fitsField(t.fields[index], value))
    return fail(StoreError::InvalidArgument, "wrong kind");
  if (!t.isRecord())
    return fail(StoreError::NoRecord);
  const FieldValue stored = storedValue(t.fields[index], value);

  WriteScope scope(*this, t);
  if (!scope.begin())
    return false;
  if (!t.isRecord())
    return fail(StoreError::NoRecord);  // removed by another process
  Statement& update =
      prepared(t.updateById[index], t.db,
               "UPDATE records SET " + table_file::columnName(index) + " = ?1 WHERE id = ?2");
  update.bindValue(1, stored);
  update.bindInt(2, t.position + 1);
  if (int rc = sqlite::runToEnd(update); rc != SQLITE_DONE)
    return scope.fail(rc);
  if (!scope.commit())
    return false;
  t.block.setValue(t.position, index, stored);
  return true;
}

bool SqliteTableStore::addRecord(std::span<const FieldValue> values) {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  Table& t = *m_current;
  if (values.size() > t.fields.size())
    return fail(StoreError::InvalidArgument, "too many values");
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!fitsField(t.fields[i], values[i]))
      return fail(StoreError::InvalidArgument, "wrong kind");
  }

  WriteScope scope(*this, t);
  if (!scope.begin())
    return false;
  t.insert.bindInt(1, t.count + 1);
  for (std::size_t i = 0; i < t.fields.size(); ++i) {
    t.insert.bindValue(static_cast<int>(i) + 2, i < values.size()
                                                    ? storedValue(t.fields[i], values[i])
                                                    : emptyValue(t.fields[i]));
  }
  if (int rc = sqlite::runToEnd(t.insert); rc != SQLITE_DONE)
    return scope.fail(rc);
  if (!scope.commit())
    return false;
  t.position = t.count;
  ++t.count;
  return true;
}

bool SqliteTableStore::findRecord(const Condition& condition) {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  Table& t = *m_current;
  const int k = fieldIndex(t, std::string_view(condition.field));
  if (k < 0)
    return false;
  const auto index = static_cast<std::size_t>(k);
  if (!fitsField(t.fields[index], condition.value)) {
    return fail(StoreError::InvalidArgument, "wrong kind");
  }

  ReadScope scope(t.db);
  syncWithFile(t);
  const std::int64_t start = std::max<std::int64_t>(t.position, 0);
  if (start >= t.count)
    return fail(StoreError::NoRecord, "no record to search");
  Statement& find =
      prepared(t.findByField[index], t.db,
               "SELECT " + t.allColumns() + " FROM records WHERE " + table_file::columnName(index) +
                   " = ?1 AND id >= ?2 ORDER BY id LIMIT 1");
  find.bindValue(1, condition.value);
  find.bindInt(2, start + 1);
  int rc = find.step();
  if (rc == SQLITE_ROW) {
    const std::int64_t found = find.columnInt(0) - 1;
    if (found < t.count) {
      t.block.reset(found, 1, t.fields.size());
      t.block.fill(find);
      t.position = found;
      find.reset();
      return true;
    }
    rc = SQLITE_DONE;
  }
  find.reset();
  if (rc != SQLITE_DONE)
    return failEngine(t, rc);
  return fail(StoreError::NoRecord, "no match");
}

bool SqliteTableStore::replaceField(const Condition& condition, std::string_view field,
                                    const FieldValue& value) {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  Table& t = *m_current;
  const int where = fieldIndex(t, std::string_view(condition.field));
  const int set = where < 0 ? -1 : fieldIndex(t, field);
  if (set < 0)
    return false;
  const auto whereIndex = static_cast<std::size_t>(where);
  const auto setIndex = static_cast<std::size_t>(set);
  if (!fitsField(t.fields[whereIndex], condition.value) || !fitsField(t.fields[setIndex], value)) {
    return fail(StoreError::InvalidArgument, "wrong kind");
  }

  WriteScope scope(*this, t);
  if (!scope.begin())
    return false;
  Statement& update = prepared(t.updateWhere[{setIndex, whereIndex}], t.db,
                               "UPDATE records SET " + table_file::columnName(setIndex) +
                                   " = ?1 WHERE " + table_file::columnName(whereIndex) + " = ?2");
  update.bindValue(1, storedValue(t.fields[setIndex], value));
  update.bindValue(2, condition.value);
  if (int rc = sqlite::runToEnd(update); rc != SQLITE_DONE)
    return scope.fail(rc);
  if (!scope.commit())
    return false;
  t.block.clear();
  return true;
}

bool SqliteTableStore::deleteRecord() {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  Table& t = *m_current;
  if (!t.isRecord())
    return fail(StoreError::NoRecord);
  WriteScope scope(*this, t);
  if (!scope.begin())
    return false;
  if (!t.isRecord())
    return fail(StoreError::NoRecord);
  t.markDeleted.bindInt(1, t.position + 1);
  if (int rc = sqlite::runToEnd(t.markDeleted); rc != SQLITE_DONE)
    return scope.fail(rc);
  if (!scope.commit())
    return false;
  t.block.setDeleted(t.position);
  return true;
}

bool SqliteTableStore::deleteRecord(const Condition& condition) {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  Table& t = *m_current;
  const int k = fieldIndex(t, std::string_view(condition.field));
  if (k < 0)
    return false;
  const auto index = static_cast<std::size_t>(k);
  if (!fitsField(t.fields[index], condition.value)) {
    return fail(StoreError::InvalidArgument, "wrong kind");
  }
  WriteScope scope(*this, t);
  if (!scope.begin())
    return false;
  Statement& mark =
      prepared(t.deleteWhere[index], t.db,
               "UPDATE records SET deleted = 1 WHERE " + table_file::columnName(index) + " = ?1");
  mark.bindValue(1, condition.value);
  if (int rc = sqlite::runToEnd(mark); rc != SQLITE_DONE)
    return scope.fail(rc);
  if (!scope.commit())
    return false;
  t.block.clear();
  return true;
}

bool SqliteTableStore::purgeDeletedRecords() {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  Table& t = *m_current;
  WriteScope scope(*this, t);
  if (!scope.begin())
    return false;
  Statement anyDeleted(t.db, "SELECT EXISTS(SELECT 1 FROM records WHERE deleted <> 0)");
  if (!anyDeleted.ok())
    return scope.fail(sqlite3_errcode(t.db));
  int rc = anyDeleted.step();
  if (rc != SQLITE_ROW)
    return scope.fail(rc);
  const bool rebuild = anyDeleted.columnInt(0) != 0;
  anyDeleted.reset();
  if (rebuild) {
    // Copy the kept records in order into a fresh table, so their ids become 1..count again.
    std::string columns = "deleted";
    for (std::size_t i = 0; i < t.fields.size(); ++i)
      columns += ", " + table_file::columnName(i);
    const std::string sql = table_file::recordsTableSql(t.fields, "records_kept") +
                            "INSERT INTO records_kept(" + columns + ") SELECT " + columns +
                            " FROM records WHERE deleted = 0 ORDER BY id;"
                            "DROP TABLE records;"
                            "ALTER TABLE records_kept RENAME TO records;" +
                            table_file::recordsIndexSql(t.fields);
    if (rc = sqlite::exec(t.db, sql.c_str()); rc != SQLITE_OK)
      return scope.fail(rc);
    if (!reloadCount(t))
      return false;
  }
  if (!scope.commit())
    return false;
  t.position = 0;
  t.block.clear();
  return true;
}

bool SqliteTableStore::clearTable() {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  Table& t = *m_current;
  WriteScope scope(*this, t);
  if (!scope.begin())
    return false;
  if (int rc = sqlite::exec(t.db, "DELETE FROM records"); rc != SQLITE_OK)
    return scope.fail(rc);
  if (!scope.commit())
    return false;
  t.count = 0;
  t.position = 0;
  t.block.clear();
  return true;
}

bool SqliteTableStore::beginBatch() {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  if (m_batch != nullptr)
    return fail(StoreError::InvalidArgument, "a batch is already open");
  Table& t = *m_current;
  if (int rc = sqlite::exec(t.db, "BEGIN IMMEDIATE"); rc != SQLITE_OK)
    return failEngine(t, rc);
  if (!syncWithFile(t)) {
    sqlite::exec(t.db, "ROLLBACK");
    return false;
  }
  m_batch = &t;
  m_batchCount = t.count;
  m_batchPosition = t.position;
  return true;
}

bool SqliteTableStore::commitBatch() {
  if (m_batch == nullptr)
    return fail(StoreError::InvalidArgument, "no batch is open");
  if (int rc = sqlite::exec(m_batch->db, "COMMIT"); rc != SQLITE_OK) {
    failEngine(*m_batch, rc);
    const StoreError error = m_error;
    const std::string detail = m_detail;
    rollbackBatch();
    return fail(error, detail);
  }
  m_batch = nullptr;
  return true;
}

void SqliteTableStore::rollbackBatch() {
  if (m_batch == nullptr)
    return;
  Table& t = *m_batch;
  m_batch = nullptr;
  sqlite::exec(t.db, "ROLLBACK");
  t.count = m_batchCount;
  t.position = m_batchPosition;
  t.block.clear();
}

}  // namespace

std::unique_ptr<TableStore> makeSqliteTableStore() {
  return std::make_unique<SqliteTableStore>();
}

}  // namespace mirovane
