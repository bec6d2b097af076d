// The table store over SQLite: one connection per open table file.
//
// Reads are served from memory so that a scan (go to first record, then read and skip) costs no
// engine call per record: each open table keeps a mirror of its records, read whole when the
// table is opened and whenever another connection has changed the file, and updated in place
// by this store's own writes after they commit. A position maps to its row id directly (ids
// are 1..count, see table_file.h). Lookups by condition run in the engine on its indexes.
//
// Changes committed by other connections are noticed through PRAGMA data_version by open,
// select table, go to first record, find record and every write. Record count, field count,
// skip, read field and is deleted use the state of the last such check.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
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

// The records of a table as last read from its file, packed one after another: a scan is then
// a walk through memory. Each packed row holds per field either 4 bytes of integer or a 2-byte
// length and the text bytes (widths are at most 1024).
class Mirror {
 public:
  explicit Mirror(std::vector<FieldType> types = {}) : m_types(std::move(types)) {}

  std::int64_t rows() const { return static_cast<std::int64_t>(m_rowStart.size()); }
  void clear() {
    m_rowStart.clear();
    m_deleted.clear();
    m_bytes.clear();
    m_garbage = 0;
  }
  void reserveBytes(std::size_t bytes) { m_bytes.reserve(bytes); }

  // Appends the row of a statement whose columns are id, deleted, f1..fn.
  void appendRow(const Statement& row) {
    m_rowStart.push_back(m_bytes.size());
    m_deleted.push_back(row.columnInt(1) != 0);
    for (std::size_t k = 0; k < m_types.size(); ++k) {
      const int column = static_cast<int>(k) + 2;
      if (m_types[k] == FieldType::Integer) {
        packInt(static_cast<std::int32_t>(row.columnInt(column)));
      } else {
        packText(row.columnBytes(column));
      }
    }
  }

  // REQUIRES: values holds one value of the right kind per field.
  void append(const std::vector<FieldValue>& values) {
    m_rowStart.push_back(m_bytes.size());
    m_deleted.push_back(0);
    for (const FieldValue& v : values)
      pack(v);
  }

  // REQUIRES: 0 <= position < rows() for the accessors below.
  bool deleted(std::int64_t position) const { return m_deleted[index(position)] != 0; }
  void setDeleted(std::int64_t position) { m_deleted[index(position)] = 1; }

  FieldValue value(std::int64_t position, std::size_t k) const {
    const char* p = fieldAt(position, k);
    if (m_types[k] == FieldType::Integer)
      return readInt(p);
    return std::string(p + 2, textLength(p));
  }

  // Repacks the row with one field changed; the old bytes become garbage, reclaimed in bulk.
  void setValue(std::int64_t position, std::size_t k, const FieldValue& value) {
    std::vector<FieldValue> values;
    for (std::size_t i = 0; i < m_types.size(); ++i) {
      values.push_back(i == k ? value : this->value(position, i));
    }
    const std::size_t oldStart = m_rowStart[index(position)];
    m_garbage += rowEnd(position) - oldStart;
    m_rowStart[index(position)] = m_bytes.size();
    for (const FieldValue& v : values)
      pack(v);
    if (m_garbage > (1u << 20) && m_garbage > m_bytes.size() / 2)
      compact(false);
  }

  // Drops the marked rows, keeping the order of the others.
  void removeDeleted() { compact(true); }

 private:
  std::size_t index(std::int64_t position) const { return static_cast<std::size_t>(position); }

  static std::int32_t readInt(const char* p) {
    std::int32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static std::size_t textLength(const char* p) {
    std::uint16_t n;
    std::memcpy(&n, p, sizeof n);
    return n;
  }
  std::size_t fieldSize(const char* p, std::size_t k) const {
    return m_types[k] == FieldType::Integer ? 4 : 2 + textLength(p);
  }
  const char* fieldAt(std::int64_t position, std::size_t k) const {
    const char* p = m_bytes.data() + m_rowStart[index(position)];
    for (std::size_t i = 0; i < k; ++i)
      p += fieldSize(p, i);
    return p;
  }
  std::size_t rowEnd(std::int64_t position) const {
    const char* last = fieldAt(position, m_types.size() - 1);
    return static_cast<std::size_t>(last - m_bytes.data()) + fieldSize(last, m_types.size() - 1);
  }

  void packInt(std::int32_t v) { m_bytes.append(reinterpret_cast<const char*>(&v), sizeof v); }
  void packText(std::string_view text) {
    const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xFFFF));
    m_bytes.append(reinterpret_cast<const char*>(&n), sizeof n);
    m_bytes.append(text.data(), n);
  }
  void pack(const FieldValue& v) {
    if (const auto* number = std::get_if<std::int32_t>(&v)) {
      packInt(*number);
    } else {
      packText(std::get<std::string>(v));
    }
  }

  void compact(bool dropDeleted) {
    std::string bytes;
    std::vector<std::size_t> starts;
    std::vector<unsigned char> deleted;
    bytes.reserve(m_bytes.size() - m_garbage);
    for (std::int64_t r = 0; r < rows(); ++r) {
      if (dropDeleted && this->deleted(r))
        continue;
      const std::size_t start = m_rowStart[index(r)];
      starts.push_back(bytes.size());
      deleted.push_back(m_deleted[index(r)]);
      bytes.append(m_bytes, start, rowEnd(r) - start);
    }
    m_bytes = std::move(bytes);
    m_rowStart = std::move(starts);
    m_deleted = std::move(deleted);
    m_garbage = 0;
  }

  std::vector<FieldType> m_types;        // of the fields, in order
  std::vector<std::size_t> m_rowStart;   // per row: where its packed fields begin in m_bytes
  std::vector<unsigned char> m_deleted;  // per row: the deleted mark
  std::string m_bytes;
  std::size_t m_garbage = 0;  // bytes of m_bytes no row points at any more
};

// One open table. Invariants: db is open; the mirror holds the records as of the last check
// against the file (dataVersion) plus this store's own changes since; count == mirror.rows();
// -1 <= position <= count.
struct Table {
  std::string path;      // as given to open table
  std::string fullPath;  // absolute, for the already-open check and the lock registry
  std::string name;      // GBK, for select table
  std::vector<FieldDescription> fields;
  sqlite3* db = nullptr;

  std::int64_t count = 0;
  std::int64_t position = 0;
  std::int64_t dataVersion = -1;
  Mirror mirror;

  // Transaction control, prepared once: these run around every operation.
  Statement beginRead;
  Statement beginWrite;
  Statement commit;
  Statement rollback;
  Statement dataVersionQuery;
  Statement allRows;  // every record in table order, as the mirror takes them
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
    beginRead = Statement();
    beginWrite = Statement();
    commit = Statement();
    rollback = Statement();
    dataVersionQuery = Statement();
    allRows = Statement();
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

// Runs an UPDATE ... RETURNING id to its end, collecting the ids; returns the final result.
int changedIds(Statement& update, std::vector<std::int64_t>& ids) {
  int rc;
  while ((rc = update.step()) == SQLITE_ROW)
    ids.push_back(update.columnInt(0));
  update.reset();
  return rc;
}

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
  // Reads the whole table into its mirror.
  bool reload(Table& table);

  std::vector<std::unique_ptr<Table>> m_tables;  // in the order they were opened
  Table* m_current = nullptr;                    // null or one of m_tables
  Table* m_batch = nullptr;                      // table with an open batch, or null
  std::int64_t m_batchPosition = 0;              // position at beginBatch
  StoreError m_error = StoreError::None;
  std::string m_detail;
};

// One write operation as a transaction of its own or, inside the open batch, as part of it.
// Inside a batch a single statement needs nothing more (a failing statement undoes itself);
// an operation of several statements gets a savepoint. On failure the in-memory state returns
// to what it was when the operation began.
class WriteScope {
 public:
  enum class Steps { One, Many };

  WriteScope(SqliteTableStore& store, Table& table, Steps steps = Steps::One)
      : m_store(store),
        m_table(table),
        m_inBatch(store.m_batch == &table),
        m_savepoint(m_inBatch && steps == Steps::Many) {}
  WriteScope(const WriteScope&) = delete;
  WriteScope& operator=(const WriteScope&) = delete;
  ~WriteScope() {
    if (!m_open)
      return;
    if (m_savepoint) {
      sqlite::exec(m_table.db, "ROLLBACK TO op; RELEASE op");
    } else if (!m_inBatch) {
      sqlite::runToEnd(m_table.rollback);
    }
    // The mirror changes only after an operation succeeded, so it needs no repair here.
    m_table.count = m_count;
    m_table.position = m_position;
  }

  bool begin() {
    m_count = m_table.count;
    m_position = m_table.position;
    if (m_savepoint) {
      if (int rc = sqlite::exec(m_table.db, "SAVEPOINT op"); rc != SQLITE_OK)
        return fail(rc);
    } else if (!m_inBatch) {
      if (int rc = sqlite::runToEnd(m_table.beginWrite); rc != SQLITE_DONE)
        return fail(rc);
    }
    m_open = true;
    if (!m_inBatch && !m_store.syncWithFile(m_table))
      return false;
    m_count = m_table.count;
    m_position = m_table.position;
    return true;
  }

  // A failed statement inside the operation.
  bool fail(int rc) { return m_store.failEngine(m_table, rc); }

  bool commit() {
    if (m_savepoint) {
      if (int rc = sqlite::exec(m_table.db, "RELEASE op"); rc != SQLITE_OK)
        return fail(rc);
    } else if (!m_inBatch) {
      if (int rc = sqlite::runToEnd(m_table.commit); rc != SQLITE_DONE)
        return fail(rc);
    }
    m_open = false;
    return true;
  }

 private:
  SqliteTableStore& m_store;
  Table& m_table;
  const bool m_inBatch;
  const bool m_savepoint;
  bool m_open = false;
  std::int64_t m_count = 0;
  std::int64_t m_position = 0;
};

// A read transaction around a check against the file and the reads that follow it, so both
// see one state; inside a batch the batch's transaction already serves.
class ReadScope {
 public:
  explicit ReadScope(Table& table) : m_table(table), m_own(sqlite3_get_autocommit(table.db) != 0) {
    if (m_own && sqlite::runToEnd(m_table.beginRead) != SQLITE_DONE)
      m_own = false;
  }
  ~ReadScope() {
    if (m_own)
      sqlite::runToEnd(m_table.commit);
  }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  Table& m_table;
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

bool SqliteTableStore::reload(Table& table) {
  table.mirror.clear();
  Statement& query = table.allRows;
  int rc;
  while ((rc = query.step()) == SQLITE_ROW) {
    // Ids are 1..count; should a gap ever appear, it reads as an empty record.
    const std::int64_t id = query.columnInt(0);
    while (table.mirror.rows() + 1 < id) {
      std::vector<FieldValue> empty;
      for (const FieldDescription& f : table.fields)
        empty.push_back(emptyValue(f));
      table.mirror.append(empty);
    }
    if (id == table.mirror.rows() + 1)
      table.mirror.appendRow(query);
  }
  query.reset();
  table.count = table.mirror.rows();
  table.position = std::min(table.position, table.count);
  if (rc != SQLITE_DONE)
    return failEngine(table, rc);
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
  return reload(table);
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
  // A larger page cache than the default keeps the indexes of a large table in memory for
  // lookups and big batches; still small beside the mirror.
  for (const char* sql :
       {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=FULL", "PRAGMA cache_size=-16384"}) {
    rc = sqlite::exec(table->db, sql);
    if (rc != SQLITE_OK)
      return failEngine(*table, rc);
  }

  const std::string columns = table->allColumns();
  table->beginRead = Statement(table->db, "BEGIN");
  table->beginWrite = Statement(table->db, "BEGIN IMMEDIATE");
  table->commit = Statement(table->db, "COMMIT");
  table->rollback = Statement(table->db, "ROLLBACK");
  table->dataVersionQuery = Statement(table->db, "PRAGMA data_version");
  table->allRows = Statement(table->db, "SELECT " + columns + " FROM records ORDER BY id");
  std::string insert = "INSERT INTO records(" + columns + ") VALUES(?1, 0";
  for (std::size_t i = 0; i < table->fields.size(); ++i)
    insert += ", ?" + std::to_string(i + 2);
  table->insert = Statement(table->db, insert + ")");
  table->markDeleted = Statement(table->db, "UPDATE records SET deleted = 1 WHERE id = ?1");
  if (!table->beginRead.ok() || !table->beginWrite.ok() || !table->commit.ok() ||
      !table->rollback.ok() || !table->dataVersionQuery.ok() || !table->allRows.ok() ||
      !table->insert.ok() || !table->markDeleted.ok()) {
    return failEngine(*table, sqlite3_errcode(table->db));
  }
  std::vector<FieldType> types;
  for (const FieldDescription& f : table->fields)
    types.push_back(f.type);
  table->mirror = Mirror(std::move(types));
  // The packed records take less room than the file: reserving that avoids regrowing.
  table->mirror.reserveBytes(static_cast<std::size_t>(st.st_size));
  table->findByField.resize(table->fields.size());
  table->updateById.resize(table->fields.size());
  table->deleteWhere.resize(table->fields.size());

  {
    ReadScope scope(*table);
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
  if (!t.isRecord())
    return emptyValue(description);
  return t.mirror.value(t.position, static_cast<std::size_t>(k));
}

bool SqliteTableStore::isDeleted() {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  Table& t = *m_current;
  return t.isRecord() && t.mirror.deleted(t.position);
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
  t.mirror.setValue(t.position, index, stored);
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
  std::vector<FieldValue> stored;
  for (std::size_t i = 0; i < t.fields.size(); ++i) {
    stored.push_back(i < values.size() ? storedValue(t.fields[i], values[i])
                                       : emptyValue(t.fields[i]));
  }
  t.insert.bindInt(1, t.count + 1);
  for (std::size_t i = 0; i < stored.size(); ++i)
    t.insert.bindValue(static_cast<int>(i) + 2, stored[i]);
  if (int rc = sqlite::runToEnd(t.insert); rc != SQLITE_DONE)
    return scope.fail(rc);
  if (!scope.commit())
    return false;
  t.mirror.append(stored);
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

  ReadScope scope(t);
  syncWithFile(t);
  const std::int64_t start = std::max<std::int64_t>(t.position, 0);
  if (start >= t.count)
    return fail(StoreError::NoRecord, "no record to search");
  Statement& find = prepared(t.findByField[index], t.db,
                             "SELECT id FROM records WHERE " + table_file::columnName(index) +
                                 " = ?1 AND id >= ?2 ORDER BY id LIMIT 1");
  find.bindValue(1, condition.value);
  find.bindInt(2, start + 1);
  int rc = find.step();
  if (rc == SQLITE_ROW) {
    const std::int64_t found = find.columnInt(0) - 1;
    if (found < t.count) {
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
  Statement& update =
      prepared(t.updateWhere[{setIndex, whereIndex}], t.db,
               "UPDATE records SET " + table_file::columnName(setIndex) + " = ?1 WHERE " +
                   table_file::columnName(whereIndex) + " = ?2 RETURNING id");
  const FieldValue stored = storedValue(t.fields[setIndex], value);
  update.bindValue(1, stored);
  update.bindValue(2, condition.value);
  std::vector<std::int64_t> ids;
  if (int rc = changedIds(update, ids); rc != SQLITE_DONE)
    return scope.fail(rc);
  if (!scope.commit())
    return false;
  for (std::int64_t id : ids) {
    if (id >= 1 && id <= t.count)
      t.mirror.setValue(id - 1, setIndex, stored);
  }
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
  t.mirror.setDeleted(t.position);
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
  Statement& mark = prepared(t.deleteWhere[index], t.db,
                             "UPDATE records SET deleted = 1 WHERE " +
                                 table_file::columnName(index) + " = ?1 RETURNING id");
  mark.bindValue(1, condition.value);
  std::vector<std::int64_t> ids;
  if (int rc = changedIds(mark, ids); rc != SQLITE_DONE)
    return scope.fail(rc);
  if (!scope.commit())
    return false;
  for (std::int64_t id : ids) {
    if (id >= 1 && id <= t.count)
      t.mirror.setDeleted(id - 1);
  }
  return true;
}

bool SqliteTableStore::purgeDeletedRecords() {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  Table& t = *m_current;
  WriteScope scope(*this, t, WriteScope::Steps::Many);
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
  }
  if (!scope.commit())
    return false;
  if (rebuild) {
    t.mirror.removeDeleted();
    t.count = t.mirror.rows();
  }
  t.position = 0;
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
  t.mirror.clear();
  t.count = 0;
  t.position = 0;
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
  // The batch's changes are in the mirror too: read the table back as it is again.
  if (!reload(t)) {
    t.mirror.clear();
    t.count = 0;
  }
  t.position = std::min(m_batchPosition, t.count);
}

}  // namespace

std::unique_ptr<TableStore> makeSqliteTableStore() {
  return std::make_unique<SqliteTableStore>();
}

}  // namespace mirovane
