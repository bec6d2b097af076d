// The table store over SQLite: one connection per open table file.
//
// Reads are served from memory so that a scan (go to first record, then read and skip) costs no
// engine call per record: each open table keeps a mirror of its records, read whole when the
// table is opened, and updated in place by this store's own writes after they commit. Each
// record is kept in the file under a stable id; its position is its rank, which the mirror
// knows (see table_file.h), so a purge deletes the purged ids and nothing else. Lookups by
// condition run on the mirror's hash indexes, and a write then changes its rows by id. A
// scan of texts (scanTexts) judges the mirror's texts on several threads; while the records
// are still loading in the background it reads the file itself, in slices on several threads,
// rather than wait for the load.
//
// Changes committed by other connections are noticed through PRAGMA data_version by open,
// select table, go to first record, find record and every write, and taken in from the rows
// whose change counter is above the last one seen; only a purge or a clear by another
// connection makes the store read the whole table again (scanTexts checks as go to first
// record does). Record count, field count, skip, read field and is deleted use the state of
// the last such check.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <limits>
#include <thread>
#include <vector>

#include "files/file_layer.h"
#include "files/locked_files.h"
#include "library/sqlite_handle.h"
#include "library/table_file.h"
#include "library/table_loading.h"
#include "library/table_mirror.h"
#include "library/table_store.h"
#include "text/gbk.h"

namespace mirovane {
namespace {

using sqlite::Statement;

// Rows per statement when changes are written: many rows in one statement cost the engine
// far less than a statement each.
constexpr int kWriteRows = 128;
// The page cache: modest for single operations, whose pages the mirror makes rarely read
// again; large while a batch is open, so that a big batch's changed pages stay in memory
// until its commit instead of spilling into the log one by one.
constexpr const char* kNormalCache = "PRAGMA cache_size=-16384";
constexpr const char* kBatchCache = "PRAGMA cache_size=-262144";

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

// One open table. Invariants: db is open; the mirror holds the records as of the last check
// against the file (dataVersion) plus this store's own changes since; count == mirror.rows();
// -1 <= position <= count.
struct Table {
  std::string path;      // as given to open table
  std::string fullPath;  // absolute, for the already-open check and the lock registry
  std::string name;      // GBK, for select table
  std::vector<FieldDescription> fields;
  sqlite3* db = nullptr;
  // The name a field was last looked up by and its index: scans name the same field once per
  // record, and an exact byte match needs no case-folding comparison.
  mutable std::string lastFieldName;
  mutable int lastFieldIndex = -1;

  std::int64_t count = 0;
  std::int64_t position = 0;
  std::int64_t dataVersion = -1;
  // The file's change counters as of the mirror (table_file.h); -1 before the first read.
  std::int64_t generation = -1;
  std::int64_t seq = -1;
  // A load of the records on a worker thread, until it is handed over (ensureLoaded). While
  // it runs, mirror is empty and count comes from the file's state row.
  struct Loader : LoadedTable {  // the mirror is the worker's until it has been joined
    std::thread thread;
    bool ok = false;
    LoadControl control;
  };
  std::unique_ptr<Loader> loader;
  // In rollback-journal mode every commit raises the file change counter in the header: a
  // descriptor of the file (from the file layer, which never closes it under our locks) reads
  // it without a lock, and an unchanged counter spares the locked check.
  std::optional<files::OpenedFile> counterFile;
  std::uint32_t lastCounter = 0;
  bool counterKnown = false;
  // The transaction open for writing removes rows: its commit raises the generation.
  bool removesRows = false;
  // The transaction open for writing has changed the file: its commit raises seq.
  bool dirty = false;
  TableMirror mirror;

  // Transaction control, prepared once: these run around every operation.
  Statement beginRead;
  Statement beginWrite;
  Statement commit;
  Statement rollback;
  Statement dataVersionQuery;
  Statement allRows;      // every record in table order, as the mirror takes them
  Statement stateQuery;   // generation, seq, count
  Statement changedRows;  // records with ver > ?1, in table order, as the mirror takes them
  Statement writeState;   // ?1 generation, ?2 seq, ?3 count
  Statement deleteId;     // the record with id ?1
  // Writes whole rows by id: one, or kWriteRows at a time.
  Statement writeRow;
  Statement writeRows;
  // The same for a change of a large share of the table, which leaves the rows' ver as it
  // was and raises the generation instead: readers read such a table whole anyway.
  Statement rewriteRow;
  Statement rewriteRows;
  bool rewritesMany = false;  // the open write transaction used them
  // Rows changed in the mirror and not yet written to the file, each once in `changed`
  // (positions) and marked in `isChanged` (sized to count as needed). Empty except during a
  // write operation or an open batch.
  std::vector<std::uint32_t> changed;
  std::vector<bool> isChanged;

  Table() = default;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  ~Table() {
    if (loader && loader->thread.joinable()) {
      loader->control.cancel = true;
      loader->control.release();
      loader->thread.join();
    }
    // Statements first: a connection with live statements does not close.
    beginRead = Statement();
    beginWrite = Statement();
    commit = Statement();
    rollback = Statement();
    dataVersionQuery = Statement();
    allRows = Statement();
    stateQuery = Statement();
    changedRows = Statement();
    writeState = Statement();
    deleteId = Statement();
    writeRow = Statement();
    writeRows = Statement();
    rewriteRow = Statement();
    rewriteRows = Statement();
    sqlite3_close(db);
    if (counterFile)
      files::closeFile(*counterFile);
  }

  bool isRecord() const { return position >= 0 && position < count; }

  std::string allColumns() const {
    std::string columns = "id, deleted";
    for (std::size_t i = 0; i < fields.size(); ++i)
      columns += ", " + table_file::columnName(i);
    return columns;
  }
};

// Writes `rows` whole rows, each given as id, deleted, f1..fn, ver; a row of an existing id is
// updated in place, its ver too only when stampVer (else its ver index entry stays untouched).
std::string writeRowsSql(std::size_t fieldCount, int rows, bool stampVer) {
  std::string tuple = "(?";
  for (std::size_t i = 0; i < fieldCount + 2; ++i)
    tuple += ",?";
  tuple += ")";
  std::string sql = "INSERT INTO records(id, deleted";
  std::string update = "deleted=excluded.deleted";
  for (std::size_t i = 0; i < fieldCount; ++i) {
    const std::string column = table_file::columnName(i);
    sql += ", " + column;
    update += ", " + column + "=excluded." + column;
  }
  if (stampVer)
    update += ", ver=excluded.ver";
  sql += ", ver) VALUES";
  for (int r = 0; r < rows; ++r) {
    if (r > 0)
      sql += ",";
    sql += tuple;
  }
  return sql + " ON CONFLICT(id) DO UPDATE SET " + update;
}

class SqliteTableStore final : public TableStore {
 public:
  explicit SqliteTableStore(StoreOptions options) : m_options(options) {}
  ~SqliteTableStore() override { closeAllTables(); }

  bool createTable(const std::string& path, std::span<const FieldDescription> list) override;
  bool openTable(const std::string& path) override;
  void setBackgroundLoading(BackgroundLoading options) override {
    m_background = std::move(options);
  }
  bool selectTable(std::string_view name) override;
  void closeAllTables() override;
  std::string currentTableName() const override { return m_current ? m_current->name : ""; }

  std::int64_t recordCount() override { return m_current ? m_current->count : 0; }
  std::optional<std::int64_t> recordCountOf(std::string_view name) override;
  int fieldCount() override { return m_current ? static_cast<int>(m_current->fields.size()) : 0; }
  std::string fieldName(int number) override {
    std::optional<FieldDescription> field = fieldDescription(number);
    return field ? field->name : std::string();
  }
  std::optional<FieldDescription> fieldDescription(int number) override;

  std::int64_t currentRecord() override { return m_current ? m_current->position : -1; }
  bool goToFirstRecord() override;
  bool skip(std::int64_t n) override;
  std::int64_t recordKey() override;
  bool goToRecordKey(std::int64_t key) override;

  FieldValue readField(FieldRef field) override;
  std::string_view readTextView(FieldRef field) override;
  bool isDeleted() override;
  std::optional<std::vector<ScanHit>> scanTexts(FieldRef test, const TextTest& passes,
                                                FieldRef give) override;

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
  // The 0-based index of a condition's field when the field exists and the value is of its
  // kind; -1 (and the error set) otherwise.
  int conditionField(const Table& table, const Condition& condition);

  // Starts reading the table's records on a worker thread (Table::loader).
  void startLoader(Table& table);
  // Waits for a background load and takes its mirror, brought up to date with the file.
  bool ensureLoaded(Table& table);
  // The three steps of open table: opens the connection and recognises the file before
  // anything could write to it; puts the file in the mode the store works in and brings a
  // file of the earlier layout up to date; prepares the statements and reads the records (or
  // starts their background load). Each false with the failure recorded.
  bool connect(Table& table);
  bool migrate(Table& table);
  bool prepare(Table& table, std::int64_t fileBytes);
  // The current table with its records loaded, for an operation on them; null, the failure
  // recorded, when there is none.
  Table* loadedCurrent() {
    if (m_current == nullptr) {
      fail(StoreError::NoCurrentTable);
      return nullptr;
    }
    if (m_current->loader)
      ensureLoaded(*m_current);
    return m_current;
  }
  // Takes in changes committed by other connections since the last check.
  // REQUIRES: inside a transaction when the caller reads on, so both see one state.
  bool syncWithFile(Table& table);
  // The same, without the look at the change counter.
  bool syncChecked(Table& table);
  // Reads the whole table into its mirror.
  // REQUIRES: inside a transaction.
  bool reload(Table& table);
  // Takes in the rows changed since table.seq; false (nothing wrong yet) when the changes
  // cannot be told apart and the whole table must be read instead.
  bool readChanges(Table& table, std::int64_t seq, std::int64_t count, bool& complete);
  // Runs the prepared per-row statement (?1 the value if any, then the id) on each position.
  // Notes that the mirror's row at position differs from the file.
  static void markChanged(Table& table, std::int64_t position);
  static void forgetChanges(Table& table);
  // Writes the changed rows to the file (inside the current transaction), under the seq the
  // commit will set.
  int writeChanges(Table& table);
  // Writes the change counters of the open write transaction, when it changed anything.
  static int writeCounters(Table& table);
  // Takes the counters the committed transaction wrote as the mirror's own.
  static void afterCommit(Table& table);
  static void afterRollback(Table& table) {
    table.removesRows = false;
    table.rewritesMany = false;
    table.dirty = false;
  }
  // Sets the batch cache size (or the normal one) on the connection.
  void setCacheForBatch(Table& table, bool batch);

  BackgroundLoading m_background;
  std::vector<std::unique_ptr<Table>> m_tables;  // in the order they were opened
  const StoreOptions m_options;
  Table* m_current = nullptr;        // null or one of m_tables
  Table* m_batch = nullptr;          // table with an open batch, or null
  std::int64_t m_batchPosition = 0;  // position at beginBatch
  // The engine gave up the batch's transaction after a failure: nothing more may be written
  // in it, and it can only be rolled back.
  bool m_batchBroken = false;
  StoreError m_error = StoreError::None;
  std::string m_detail;
};

// A read transaction around a check against the file and the reads that follow it, so both
// see one state; inside a batch the batch's transaction already serves.
class ReadScope {
 public:
  explicit ReadScope(Table& table) : m_table(table), m_own(sqlite3_get_autocommit(table.db) != 0) {
    if (m_own && sqlite::runToEnd(m_table.beginRead) != SQLITE_DONE)
      m_own = false;
  }
  ~ReadScope() { end(); }
  void end() {
    if (m_own)
      sqlite::runToEnd(m_table.commit);
    m_own = false;
  }
  ReadScope(const ReadScope&) = delete;
  ReadScope& operator=(const ReadScope&) = delete;

 private:
  Table& m_table;
  bool m_own;
};

// One write operation. A write first changes the mirror and marks the rows it changed; the
// rows are then written to the file: at once in a transaction of the operation's own, or,
// inside the open batch, all together when the batch commits.
//
// Failures: an operation that fails for a reason of its own (no record, wrong kind, unknown
// field) changes nothing, in a batch too. Outside a batch a failure of the engine rolls the
// operation back, mirror included. Inside a batch it breaks the batch: later writes and the
// commit fail, and only the rollback is left, which restores the table as before the batch.
class WriteScope {
 public:
  WriteScope(SqliteTableStore& store, Table& table)
      : m_store(store), m_table(table), m_inBatch(store.m_batch == &table) {}
  WriteScope(const WriteScope&) = delete;
  WriteScope& operator=(const WriteScope&) = delete;
  ~WriteScope() {
    if (m_open && !m_inBatch) {
      sqlite::runToEnd(m_table.rollback);
      SqliteTableStore::afterRollback(m_table);
    }
    if (m_open) {
      // The mirror changes only after the last check that can fail, so it needs no repair.
      m_table.count = m_count;
      m_table.position = m_position;
    }
  }

  bool begin() {
    m_count = m_table.count;
    m_position = m_table.position;
    if (m_inBatch) {
      if (m_store.m_batchBroken)
        return m_store.fail(StoreError::Io, "the batch was abandoned after an earlier failure");
      m_open = true;
      return true;
    }
    if (int rc = sqlite::runToEnd(m_table.beginWrite); rc != SQLITE_DONE)
      return fail(rc);
    m_open = true;
    if (!m_store.syncWithFile(m_table))
      return false;
    m_count = m_table.count;
    m_position = m_table.position;
    return true;
  }

  // A failed statement inside the operation.
  bool fail(int rc) {
    if (m_inBatch)
      m_store.m_batchBroken = true;
    return m_store.failEngine(m_table, rc);
  }

  // Ends the operation after its change to the mirror.
  bool commit() {
    m_open = false;
    if (m_inBatch)
      return true;
    int rc = m_store.writeChanges(m_table);
    if (rc == SQLITE_DONE)
      rc = SqliteTableStore::writeCounters(m_table);
    if (rc == SQLITE_DONE)
      rc = sqlite::runToEnd(m_table.commit);
    if (rc == SQLITE_DONE) {
      SqliteTableStore::afterCommit(m_table);
      return true;
    }
    m_store.failEngine(m_table, rc);
    const StoreError error = m_store.m_error;
    const std::string detail = m_store.m_detail;
    sqlite::runToEnd(m_table.rollback);
    // Take the mirror back to the file's state; keep the error of the write.
    SqliteTableStore::forgetChanges(m_table);
    SqliteTableStore::afterRollback(m_table);
    {
      ReadScope read(m_table);
      m_store.reload(m_table);
    }
    m_table.position = std::min(m_position, m_table.count);
    return m_store.fail(error, detail);
  }

 private:
  SqliteTableStore& m_store;
  Table& m_table;
  const bool m_inBatch;
  bool m_open = false;
  std::int64_t m_count = 0;
  std::int64_t m_position = 0;
};

int SqliteTableStore::conditionField(const Table& table, const Condition& condition) {
  const int k = fieldIndex(table, std::string_view(condition.field));
  if (k >= 0 && !fitsField(table.fields[static_cast<std::size_t>(k)], condition.value)) {
    fail(StoreError::InvalidArgument, "wrong kind");
    return -1;
  }
  return k;
}

int SqliteTableStore::fieldIndex(const Table& table, FieldRef field) {
  if (const int* number = std::get_if<int>(&field)) {
    if (*number >= 1 && *number <= static_cast<int>(table.fields.size()))
      return *number - 1;
  } else {
    const std::string_view name = std::get<std::string_view>(field);
    if (table.lastFieldIndex >= 0 && name == table.lastFieldName)
      return table.lastFieldIndex;
    for (std::size_t i = 0; i < table.fields.size(); ++i) {
      if (namesEqual(table.fields[i].name, name)) {
        table.lastFieldName.assign(name);
        table.lastFieldIndex = static_cast<int>(i);
        return table.lastFieldIndex;
      }
    }
  }
  fail(StoreError::InvalidArgument, "no such field");
  return -1;
}

bool SqliteTableStore::reload(Table& table) {
  table.mirror.clear();
  int rc = table.stateQuery.step();
  if (rc != SQLITE_ROW) {
    table.stateQuery.reset();
    table.count = 0;
    table.position = 0;
    return failEngine(table, rc);
  }
  const std::int64_t generation = table.stateQuery.columnInt(0);
  const std::int64_t seq = table.stateQuery.columnInt(1);
  table.mirror.reserve(
      withRoom(static_cast<std::size_t>(std::max<std::int64_t>(table.stateQuery.columnInt(2), 0))),
      0);
  table.stateQuery.reset();
  Statement& query = table.allRows;
  while ((rc = query.step()) == SQLITE_ROW)
    table.mirror.appendRow(query);
  query.reset();
  table.count = table.mirror.rows();
  table.position = std::min(table.position, table.count);
  if (rc != SQLITE_DONE) {
    table.generation = -1;
    return failEngine(table, rc);
  }
  table.generation = generation;
  table.seq = seq;
  return true;
}

bool SqliteTableStore::readChanges(Table& table, std::int64_t seq, std::int64_t count,
                                   bool& complete) {
  complete = true;
  Statement& query = table.changedRows;
  query.bindInt(1, table.seq);
  int rc;
  while ((rc = query.step()) == SQLITE_ROW) {
    const std::int64_t id = query.columnInt(0);
    const std::int64_t position =
        id > table.mirror.lastId() ? -1 : table.mirror.positionOf(static_cast<std::uint32_t>(id));
    if (position >= 0) {
      table.mirror.replaceRow(position, query);
    } else if (id > table.mirror.lastId()) {
      table.mirror.appendRow(query);
    } else {
      complete = false;  // a row this mirror never had, between rows it has
      break;
    }
  }
  query.reset();
  table.count = table.mirror.rows();
  if (rc != SQLITE_DONE && rc != SQLITE_ROW)
    return failEngine(table, rc);
  if (table.count != count)
    complete = false;
  if (complete)
    table.seq = seq;
  return true;
}

bool SqliteTableStore::syncWithFile(Table& table) {
  if (m_batch == &table)
    return true;  // the batch holds the write lock: nobody else wrote
  if (table.loader) {
    // Only the count is known while the records load: keep it current.
    int rc = table.stateQuery.step();
    if (rc == SQLITE_ROW)
      table.count = table.stateQuery.columnInt(2);
    table.stateQuery.reset();
    return rc == SQLITE_ROW ? true : failEngine(table, rc);
  }
  // A commit under way may or may not show in the counter yet; either answer is the state
  // of a moment within this call. The counter is read before the locked check, so a commit
  // between the two shows as a change next time.
  unsigned char header[4];
  const bool haveCounter = table.counterFile && ::pread(table.counterFile->fd, header, 4, 24) == 4;
  const std::uint32_t counter = (std::uint32_t{header[0]} << 24) |
                                (std::uint32_t{header[1]} << 16) | (std::uint32_t{header[2]} << 8) |
                                header[3];
  if (haveCounter && table.counterKnown && counter == table.lastCounter && table.generation >= 0)
    return true;
  const bool synced = syncChecked(table);
  table.counterKnown = synced && haveCounter;
  table.lastCounter = counter;
  return synced;
}

bool SqliteTableStore::syncChecked(Table& table) {
  int rc = table.dataVersionQuery.step();
  if (rc != SQLITE_ROW) {
    table.dataVersionQuery.reset();
    return failEngine(table, rc);
  }
  const std::int64_t version = table.dataVersionQuery.columnInt(0);
  table.dataVersionQuery.reset();
  if (version == table.dataVersion && table.generation >= 0)
    return true;
  // The counters and the rows must come from one state of the file.
  ReadScope scope(table);
  rc = table.stateQuery.step();
  if (rc != SQLITE_ROW) {
    table.stateQuery.reset();
    return failEngine(table, rc);
  }
  const std::int64_t generation = table.stateQuery.columnInt(0);
  const std::int64_t seq = table.stateQuery.columnInt(1);
  const std::int64_t count = table.stateQuery.columnInt(2);
  table.stateQuery.reset();
  table.dataVersion = version;
  if (generation == table.generation && seq == table.seq)
    return true;
  if (generation == table.generation) {
    bool complete = false;
    if (!readChanges(table, seq, count, complete))
      return false;
    if (complete) {
      table.position = std::min(table.position, table.count);
      return true;
    }
  }
  return reload(table);
}

void SqliteTableStore::startLoader(Table& table) {
  table.loader = std::make_unique<Table::Loader>();
  Table::Loader* loader = table.loader.get();
  std::vector<FieldType> types;
  std::vector<bool> indexed;
  for (const FieldDescription& f : table.fields) {
    types.push_back(f.type);
    indexed.push_back(table_file::isIndexed(f));
  }
  loader->mirror = TableMirror(std::move(types), std::move(indexed));
  const std::string columns = table.allColumns();
  std::function<void()> before = m_background.beforeLoadForTesting;
  // The worker has a connection of its own and touches nothing of the table but *loader.
  struct stat st {};
  const std::size_t fileBytes =
      ::stat(table.path.c_str(), &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
  const TableMirror empty = loader->mirror;  // the fields, for the slices
  const std::int64_t rowsPerSlice = m_background.rowsPerSlice;
  const int busyTimeoutMs = m_options.busyTimeoutMs;
  loader->thread = std::thread(
      [loader, path = table.path, columns, before, fileBytes, empty, rowsPerSlice, busyTimeoutMs] {
        if (before)
          before();
        loader->ok = loadInSlices(path, columns, fileBytes, rowsPerSlice, empty, busyTimeoutMs,
                                  loader->control, *loader);
      });
}

bool SqliteTableStore::ensureLoaded(Table& table) {
  if (!table.loader)
    return true;
  std::unique_ptr<Table::Loader> loader = std::move(table.loader);
  loader->thread.join();
  const std::int64_t position = table.position;
  if (loader->ok) {
    table.mirror = std::move(loader->mirror);
    table.generation = loader->generation;
    table.seq = loader->seq;
    table.count = table.mirror.rows();
  }
  // Whatever changed since the worker's read is taken in as from another connection.
  table.dataVersion = -1;
  if (!loader->ok)
    table.generation = -1;
  const bool synced = syncWithFile(table);
  table.position = std::min(position, table.count);
  return synced;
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
  files::retainLockedFile(full);
  // Hands the registration back unless the table ends up open.
  struct Release {
    const std::string& path;
    bool keep = false;
    ~Release() {
      if (!keep)
        files::releaseLockedFile(path);
    }
  } release{full};

  if (!connect(*table) || !migrate(*table) || !prepare(*table, st.st_size))
    return false;
  table->position = 0;
  release.keep = true;
  m_tables.push_back(std::move(table));
  m_current = m_tables.back().get();
  return true;
}

bool SqliteTableStore::connect(Table& table) {
  // Without SQLITE_OPEN_CREATE: a missing file must not be created here.
  int rc = sqlite::open(table.path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, &table.db);
  if (rc != SQLITE_OK)
    return failEngine(table, rc);
  sqlite3_busy_timeout(table.db, m_options.busyTimeoutMs);

  // Recognise the file before anything could write to it.
  if (std::optional<table_file::Failure> failure = table_file::readLayout(table.db, table.fields)) {
    return fail(failure->error, failure->detail);
  }
  return true;
}

bool SqliteTableStore::migrate(Table& table) {
  int rc = SQLITE_OK;
  // A rollback journal: between operations the file alone holds every committed change and
  // no companion file stays. Where the mode cannot be changed (a table only for reading, or
  // busy) the table opens in the mode it has, every operation still durable.
  sqlite::exec(table.db, "PRAGMA journal_mode=DELETE");
  {
    Statement mode(table.db, "PRAGMA journal_mode");
    if (mode.ok() && mode.step() == SQLITE_ROW && mode.columnBytes(0) == "delete")
      table.counterFile = files::openFile(table.path, O_RDONLY);
  }
  for (const char* sql : {"PRAGMA synchronous=FULL", kNormalCache}) {
    rc = sqlite::exec(table.db, sql);
    if (rc != SQLITE_OK)
      return failEngine(table, rc);
  }
  if (!table_file::hasChangeCounters(table.db)) {
    // A file of the earlier layout gets its change counters once, as one transaction.
    rc = sqlite::exec(table.db, "BEGIN IMMEDIATE");
    if (rc != SQLITE_OK)
      return failEngine(table, rc);
    std::optional<table_file::Failure> failure;
    if (!table_file::hasChangeCounters(table.db))
      failure = table_file::addChangeCounters(table.db);
    if (!failure && (rc = sqlite::exec(table.db, "COMMIT")) != SQLITE_OK)
      failure = table_file::Failure{sqlite::errorOf(rc), sqlite::detailOf(table.db, rc)};
    if (failure) {
      sqlite::exec(table.db, "ROLLBACK");
      return fail(failure->error, failure->detail);
    }
  }

  return true;
}

bool SqliteTableStore::prepare(Table& table, std::int64_t fileBytes) {
  const std::string columns = table.allColumns();
  table.beginRead = Statement(table.db, "BEGIN");
  table.beginWrite = Statement(table.db, "BEGIN IMMEDIATE");
  table.commit = Statement(table.db, "COMMIT");
  table.rollback = Statement(table.db, "ROLLBACK");
  table.dataVersionQuery = Statement(table.db, "PRAGMA data_version");
  table.allRows = Statement(table.db, "SELECT " + columns + " FROM records ORDER BY id");
  table.stateQuery = Statement(table.db, "SELECT generation, seq, count FROM state");
  // The index on ver finds the few changed rows; left to itself the planner may walk the
  // table in id order instead, which reads every row.
  table.changedRows =
      Statement(table.db, "SELECT " + columns +
                              " FROM records INDEXED BY records_ver WHERE ver > ?1 ORDER BY id");
  table.writeState = Statement(table.db, "UPDATE state SET generation = ?1, seq = ?2, count = ?3");
  table.deleteId = Statement(table.db, "DELETE FROM records WHERE id = ?1");
  table.writeRow = Statement(table.db, writeRowsSql(table.fields.size(), 1, true));
  table.writeRows = Statement(table.db, writeRowsSql(table.fields.size(), kWriteRows, true));
  table.rewriteRow = Statement(table.db, writeRowsSql(table.fields.size(), 1, false));
  table.rewriteRows = Statement(table.db, writeRowsSql(table.fields.size(), kWriteRows, false));
  if (!table.beginRead.ok() || !table.beginWrite.ok() || !table.commit.ok() ||
      !table.rollback.ok() || !table.dataVersionQuery.ok() || !table.allRows.ok() ||
      !table.writeRow.ok() || !table.writeRows.ok() || !table.rewriteRow.ok() ||
      !table.rewriteRows.ok() || !table.stateQuery.ok() || !table.changedRows.ok() ||
      !table.writeState.ok() || !table.deleteId.ok()) {
    return failEngine(table, sqlite3_errcode(table.db));
  }
  std::vector<FieldType> types;
  std::vector<bool> indexed;
  for (const FieldDescription& f : table.fields) {
    types.push_back(f.type);
    indexed.push_back(table_file::isIndexed(f));
  }
  table.mirror = TableMirror(std::move(types), std::move(indexed));
  // Reserving for the whole file avoids regrowing while the records come in.
  table.mirror.reserve(0, withRoom(static_cast<std::size_t>(fileBytes)));

  if (m_background.enabled && fileBytes >= m_background.minFileBytes) {
    int rc2 = table.stateQuery.step();
    table.count = rc2 == SQLITE_ROW ? table.stateQuery.columnInt(2) : 0;
    table.stateQuery.reset();
    if (rc2 != SQLITE_ROW)
      return failEngine(table, rc2);
    startLoader(table);
  } else {
    // The first read goes through the whole file once: mapping it spares a copy of every
    // page. The mapping goes again afterwards so that it does not hold the file in memory
    // beside the mirror.
    sqlite::exec(table.db, "PRAGMA mmap_size=4294967296");
    ReadScope scope(table);
    const bool read = syncWithFile(table);
    scope.end();
    sqlite::exec(table.db, "PRAGMA mmap_size=0");
    if (!read)
      return false;
  }
  return true;
}

bool SqliteTableStore::selectTable(std::string_view name) {
  for (auto it = m_tables.rbegin(); it != m_tables.rend(); ++it) {
    if (namesEqual((*it)->name, name)) {
      m_current = it->get();
      // A failed check leaves the cached state; the table is selected all the same.
      syncWithFile(*m_current);
      return true;
    }
  }
  return fail(StoreError::InvalidArgument, "no open table of that name");
}

std::optional<std::int64_t> SqliteTableStore::recordCountOf(std::string_view name) {
  for (auto it = m_tables.rbegin(); it != m_tables.rend(); ++it) {
    Table& table = **it;
    if (!namesEqual(table.name, name))
      continue;
    // The batch's own count includes its writes; otherwise the file's state row says it,
    // leaving the mirror (and so every position) to the next operation that selects it.
    if (m_batch == &table)
      return table.count;
    const int rc = table.stateQuery.step();
    const std::optional<std::int64_t> count =
        rc == SQLITE_ROW ? std::optional<std::int64_t>(table.stateQuery.columnInt(2))
                         : std::nullopt;
    table.stateQuery.reset();
    return count;
  }
  return std::nullopt;
}

void SqliteTableStore::closeAllTables() {
  if (m_batch != nullptr)
    rollbackBatch();
  for (auto& table : m_tables) {
    const std::string full = table->fullPath;
    table.reset();  // closes the connection before the lock registration goes
    files::releaseLockedFile(full);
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

std::int64_t SqliteTableStore::recordKey() {
  if (m_current == nullptr)
    return -1;
  Table& t = *m_current;
  if (t.loader)
    ensureLoaded(t);
  return t.isRecord() ? std::int64_t{t.mirror.id(t.position)} : -1;
}

bool SqliteTableStore::goToRecordKey(std::int64_t key) {
  Table* const current = loadedCurrent();
  if (current == nullptr)
    return false;
  Table& t = *current;
  syncWithFile(t);
  if (key <= 0 || key > t.mirror.lastId())
    return fail(StoreError::NoRecord, "no record with that key");
  const std::int64_t position = t.mirror.positionOf(static_cast<std::uint32_t>(key));
  if (position < 0)
    return fail(StoreError::NoRecord, "no record with that key");
  t.position = position;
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
  Table* const current = loadedCurrent();
  if (current == nullptr)
    return std::string();
  Table& t = *current;
  const int k = fieldIndex(t, field);
  if (k < 0)
    return std::string();
  const FieldDescription& description = t.fields[static_cast<std::size_t>(k)];
  if (!t.isRecord())
    return emptyValue(description);
  return t.mirror.value(t.position, static_cast<std::size_t>(k));
}

std::string_view SqliteTableStore::readTextView(FieldRef field) {
  Table* const current = loadedCurrent();
  if (current == nullptr)
    return {};
  Table& t = *current;
  const int k = fieldIndex(t, field);
  if (k < 0 || !t.isRecord() || t.fields[static_cast<std::size_t>(k)].type != FieldType::Text)
    return {};
  return t.mirror.textView(t.position, static_cast<std::size_t>(k));
}

std::optional<std::vector<ScanHit>> SqliteTableStore::scanTexts(FieldRef test,
                                                                const TextTest& passes,
                                                                FieldRef give) {
  if (m_current == nullptr) {
    fail(StoreError::NoCurrentTable);
    return std::nullopt;
  }
  Table& t = *m_current;
  const int testIndex = fieldIndex(t, test);
  const int giveIndex = testIndex < 0 ? -1 : fieldIndex(t, give);
  if (giveIndex < 0)
    return std::nullopt;
  // As go to first record: a failed check leaves the state of the last one.
  syncWithFile(t);
  if (t.loader) {
    // The file holds exactly the table's records until the load is taken over: this store
    // writes nothing before that. Its ids are the keys the loaded mirror will have.
    struct stat st {};
    const std::int64_t fileBytes = ::stat(t.path.c_str(), &st) == 0 ? st.st_size : 0;
    std::int64_t scanned = 0;
    std::optional<std::vector<ScanHit>> hits = scanFileInSlices(
        t.path, t.fields, testIndex, giveIndex, passes, fileBytes, m_background.scanSliceBytes,
        m_options.busyTimeoutMs, t.loader->control, scanned);
    if (hits) {
      t.count = scanned;
      t.position = t.count;
      return hits;
    }
    if (!ensureLoaded(t))
      return std::nullopt;
  }
  const auto testField = static_cast<std::size_t>(testIndex);
  const auto giveField = static_cast<std::size_t>(giveIndex);
  const bool testText = t.fields[testField].type == FieldType::Text;
  const bool giveText = t.fields[giveField].type == FieldType::Text;
  // The texts are gathered here and judged on several threads, which never touch the mirror.
  std::vector<char> passed;
  {
    std::vector<std::string_view> texts(static_cast<std::size_t>(t.count));
    if (testText) {
      for (std::int64_t row = 0; row < t.count; ++row)
        texts[static_cast<std::size_t>(row)] = t.mirror.textView(row, testField);
    }
    passed = judgeInParallel(texts, passes);
  }
  std::vector<ScanHit> hits;
  for (std::int64_t row = 0; row < t.count; ++row) {
    if (passed[static_cast<std::size_t>(row)] != 0) {
      hits.push_back({t.mirror.id(row),
                      giveText ? std::string(t.mirror.textView(row, giveField)) : std::string()});
    }
  }
  t.position = t.count;
  return hits;
}

bool SqliteTableStore::isDeleted() {
  Table* const current = loadedCurrent();
  if (current == nullptr)
    return false;
  Table& t = *current;
  return t.isRecord() && t.mirror.deleted(t.position);
}

bool SqliteTableStore::writeField(std::string_view field, const FieldValue& value) {
  Table* const current = loadedCurrent();
  if (current == nullptr)
    return false;
  Table& t = *current;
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
  t.mirror.setValue(t.position, index, stored);
  markChanged(t, t.position);
  return scope.commit();
}

bool SqliteTableStore::addRecord(std::span<const FieldValue> values) {
  Table* const current = loadedCurrent();
  if (current == nullptr)
    return false;
  Table& t = *current;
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
  t.mirror.append(stored);
  t.position = t.count;
  ++t.count;
  markChanged(t, t.position);
  return scope.commit();
}

bool SqliteTableStore::findRecord(const Condition& condition) {
  Table* const current = loadedCurrent();
  if (current == nullptr)
    return false;
  Table& t = *current;
  const int k = conditionField(t, condition);
  if (k < 0)
    return false;
  const auto index = static_cast<std::size_t>(k);

  // The search reads only the mirror, so the check needs no transaction around it.
  syncWithFile(t);
  const std::int64_t start = std::max<std::int64_t>(t.position, 0);
  if (start >= t.count)
    return fail(StoreError::NoRecord, "no record to search");
  const std::int64_t found = t.mirror.find(index, condition.value, start);
  if (found < 0)
    return fail(StoreError::NoRecord, "no match");
  t.position = found;
  return true;
}

void SqliteTableStore::markChanged(Table& table, std::int64_t position) {
  const auto row = static_cast<std::size_t>(position);
  if (table.isChanged.size() <= row)
    table.isChanged.resize(static_cast<std::size_t>(table.count));
  if (!table.isChanged[row]) {
    table.isChanged[row] = true;
    table.changed.push_back(static_cast<std::uint32_t>(row));
  }
}

void SqliteTableStore::forgetChanges(Table& table) {
  table.changed.clear();
  table.isChanged.clear();
}

int SqliteTableStore::writeChanges(Table& table) {
  // In id order the engine walks its tree once from left to right.
  std::sort(table.changed.begin(), table.changed.end());
  const int fieldCount = static_cast<int>(table.fields.size());
  const int perRow = 3 + fieldCount;
  const std::int64_t ver = table.seq + 1;
  // Stamping every row of a large change would cost each row an index update for nothing.
  const bool wholesale = table_file::writesWholesale(table.changed.size(), table.count);
  if (wholesale)
    table.rewritesMany = true;
  std::size_t done = 0;
  int rc = SQLITE_DONE;
  while (rc == SQLITE_DONE && done < table.changed.size()) {
    const bool many = table.changed.size() - done >= static_cast<std::size_t>(kWriteRows);
    Statement& statement = wholesale ? (many ? table.rewriteRows : table.rewriteRow)
                                     : (many ? table.writeRows : table.writeRow);
    const int rows = many ? kWriteRows : 1;
    for (int i = 0; i < rows; ++i) {
      const std::uint32_t position = table.changed[done + static_cast<std::size_t>(i)];
      statement.bindInt(i * perRow + 1, table.mirror.id(position));
      table.mirror.bindRow(statement, i * perRow + 2, position);
      statement.bindInt(i * perRow + 3 + fieldCount, ver);
    }
    rc = sqlite::runToEnd(statement);
    done += static_cast<std::size_t>(rows);
  }
  if (!table.changed.empty())
    table.dirty = true;
  if (rc == SQLITE_DONE)
    forgetChanges(table);
  return rc;
}

int SqliteTableStore::writeCounters(Table& table) {
  if (!table.dirty && !table.removesRows)
    return SQLITE_DONE;
  table.writeState.bindInt(1, table.generation + (table.removesRows || table.rewritesMany ? 1 : 0));
  table.writeState.bindInt(2, table.seq + 1);
  table.writeState.bindInt(3, table.count);
  return sqlite::runToEnd(table.writeState);
}

void SqliteTableStore::afterCommit(Table& table) {
  if (table.dirty || table.removesRows) {
    table.seq += 1;
    if (table.removesRows || table.rewritesMany)
      table.generation += 1;
  }
  afterRollback(table);
}

bool SqliteTableStore::replaceField(const Condition& condition, std::string_view field,
                                    const FieldValue& value) {
  Table* const current = loadedCurrent();
  if (current == nullptr)
    return false;
  Table& t = *current;
  const int where = conditionField(t, condition);
  const int set = where < 0 ? -1 : fieldIndex(t, field);
  if (set < 0)
    return false;
  const auto whereIndex = static_cast<std::size_t>(where);
  const auto setIndex = static_cast<std::size_t>(set);
  if (!fitsField(t.fields[setIndex], value))
    return fail(StoreError::InvalidArgument, "wrong kind");

  WriteScope scope(*this, t);
  if (!scope.begin())
    return false;
  const FieldValue stored = storedValue(t.fields[setIndex], value);
  for (std::int64_t row : t.mirror.findAll(whereIndex, condition.value)) {
    t.mirror.setValue(row, setIndex, stored);
    markChanged(t, row);
  }
  return scope.commit();
}

bool SqliteTableStore::deleteRecord() {
  Table* const current = loadedCurrent();
  if (current == nullptr)
    return false;
  Table& t = *current;
  if (!t.isRecord())
    return fail(StoreError::NoRecord);
  WriteScope scope(*this, t);
  if (!scope.begin())
    return false;
  if (!t.isRecord())
    return fail(StoreError::NoRecord);
  t.mirror.setDeleted(t.position);
  markChanged(t, t.position);
  return scope.commit();
}

bool SqliteTableStore::deleteRecord(const Condition& condition) {
  Table* const current = loadedCurrent();
  if (current == nullptr)
    return false;
  Table& t = *current;
  const int k = conditionField(t, condition);
  if (k < 0)
    return false;
  const auto index = static_cast<std::size_t>(k);
  WriteScope scope(*this, t);
  if (!scope.begin())
    return false;
  for (std::int64_t row : t.mirror.findAll(index, condition.value)) {
    t.mirror.setDeleted(row);
    markChanged(t, row);
  }
  return scope.commit();
}

bool SqliteTableStore::purgeDeletedRecords() {
  Table* const current = loadedCurrent();
  if (current == nullptr)
    return false;
  Table& t = *current;
  WriteScope scope(*this, t);
  if (!scope.begin())
    return false;
  // Marks the batch has not written yet must not stay behind in the file either.
  if (int rc = writeChanges(t); rc != SQLITE_DONE)
    return scope.fail(rc);
  const std::vector<std::uint32_t> ids = t.mirror.deletedIds();
  for (std::uint32_t id : ids) {
    t.deleteId.bindInt(1, id);
    if (int rc = sqlite::runToEnd(t.deleteId); rc != SQLITE_DONE)
      return scope.fail(rc);
  }
  if (!ids.empty()) {
    t.mirror.removeDeleted();
    t.count = t.mirror.rows();
    t.removesRows = true;
  }
  t.position = 0;
  return scope.commit();
}

bool SqliteTableStore::clearTable() {
  Table* const current = loadedCurrent();
  if (current == nullptr)
    return false;
  Table& t = *current;
  WriteScope scope(*this, t);
  if (!scope.begin())
    return false;
  if (int rc = sqlite::exec(t.db, "DELETE FROM records"); rc != SQLITE_OK)
    return scope.fail(rc);
  forgetChanges(t);  // of rows that are gone now
  t.mirror.clear();
  t.count = 0;
  t.position = 0;
  t.removesRows = true;
  return scope.commit();
}

bool SqliteTableStore::beginBatch() {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  if (m_batch != nullptr)
    return fail(StoreError::InvalidArgument, "a batch is already open");
  Table& t = *m_current;
  if (t.loader)
    ensureLoaded(t);
  if (int rc = sqlite::exec(t.db, "BEGIN IMMEDIATE"); rc != SQLITE_OK)
    return failEngine(t, rc);
  if (!syncWithFile(t)) {
    sqlite::exec(t.db, "ROLLBACK");
    return false;
  }
  m_batch = &t;
  m_batchPosition = t.position;
  m_batchBroken = false;
  setCacheForBatch(t, true);
  return true;
}

void SqliteTableStore::setCacheForBatch(Table& table, bool batch) {
  // Only a hint to the engine: a failure here changes speed, never the outcome.
  sqlite::exec(table.db, batch ? kBatchCache : kNormalCache);
}

bool SqliteTableStore::commitBatch() {
  if (m_batch == nullptr)
    return fail(StoreError::InvalidArgument, "no batch is open");
  if (m_batchBroken) {
    rollbackBatch();
    return fail(StoreError::Io, "the batch was abandoned after an earlier failure");
  }
  int rc = writeChanges(*m_batch);
  if (rc == SQLITE_DONE)
    rc = writeCounters(*m_batch);
  if (rc == SQLITE_DONE)
    rc = sqlite::exec(m_batch->db, "COMMIT");
  if (rc != SQLITE_OK && rc != SQLITE_DONE) {
    failEngine(*m_batch, rc);
    const StoreError error = m_error;
    const std::string detail = m_detail;
    rollbackBatch();
    return fail(error, detail);
  }
  afterCommit(*m_batch);
  setCacheForBatch(*m_batch, false);
  m_batch = nullptr;
  return true;
}

void SqliteTableStore::rollbackBatch() {
  if (m_batch == nullptr)
    return;
  Table& t = *m_batch;
  m_batch = nullptr;
  m_batchBroken = false;
  forgetChanges(t);
  afterRollback(t);
  sqlite::exec(t.db, "ROLLBACK");
  setCacheForBatch(t, false);
  // The batch's changes are in the mirror too: read the table back as it is again.
  ReadScope read(t);
  if (!reload(t)) {
    t.mirror.clear();
    t.count = 0;
  }
  t.position = std::min(m_batchPosition, t.count);
}

}  // namespace

std::unique_ptr<TableStore> makeSqliteTableStore(StoreOptions options) {
  return std::make_unique<SqliteTableStore>(options);
}

}  // namespace mirovane
