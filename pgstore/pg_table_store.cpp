#include "pgstore/pg_table_store.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "library/names.h"
#include "library/schema.h"
#include "library/table_file.h"
#include "pgstore/pg_connection.h"
#include "pgstore/server_text.h"
#include "text/gbk.h"

namespace mirovane::pgstore {
namespace {

// The program's tables as the server keeps them. Every identifier in the statements below
// comes from here, never from what a user or a file says.
struct TableKind {
  const char* name;         // the program's name of the table (ASCII, so also GBK)
  const char* serverTable;  // its server table
  std::array<const char*, 3> columns;
  std::array<FieldDescription, 3> fields;
};

const std::array<TableKind, 2>& tableKinds() {
  static const std::array<TableKind, 2> kinds = {TableKind{schema::kTagTable,
                                                           "mirovane_taglist",
                                                           {"parent_id", "own_id", "tag"},
                                                           schema::tagTableFields()},
                                                 TableKind{schema::kFileTagTable,
                                                           "mirovane_filetag",
                                                           {"hash", "path", "tags"},
                                                           schema::fileTagTableFields()}};
  return kinds;
}

const TableKind* kindNamed(std::string_view name) {
  for (const TableKind& kind : tableKinds()) {
    if (namesEqual(kind.name, name))
      return &kind;
  }
  return nullptr;
}

// A text field has its UTF-8 text column and beside it the exact GBK bytes.
std::string gbkColumn(const char* column) {
  return std::string(column) + "_gbk";
}

// The schema of version 1. Widths are checked on the GBK bytes, as the store counts them.
std::string schemaSql() {
  std::string sql =
      "CREATE TABLE IF NOT EXISTS mirovane_schema (version integer NOT NULL);\n"
      "CREATE TABLE IF NOT EXISTS mirovane_tables (library text NOT NULL, name text NOT NULL,"
      " generation bigint NOT NULL DEFAULT 0, seq bigint NOT NULL DEFAULT 0,"
      " count bigint NOT NULL DEFAULT 0, PRIMARY KEY (library, name));\n";
  for (const TableKind& kind : tableKinds()) {
    std::string table = std::string("CREATE TABLE IF NOT EXISTS ") + kind.serverTable +
                        " (id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,"
                        " library text NOT NULL, deleted boolean NOT NULL DEFAULT false,"
                        " ver bigint NOT NULL";
    for (std::size_t i = 0; i < kind.fields.size(); ++i) {
      const FieldDescription& f = kind.fields[i];
      if (f.type == FieldType::Integer) {
        table += std::string(", ") + kind.columns[i] + " integer NOT NULL";
      } else {
        table += std::string(", ") + kind.columns[i] + " text NOT NULL, " +
                 gbkColumn(kind.columns[i]) + " bytea NOT NULL CHECK (octet_length(" +
                 gbkColumn(kind.columns[i]) + ") <= " + std::to_string(f.maxTextLength) + ")";
      }
    }
    sql += table + ");\n";
    sql += std::string("CREATE INDEX IF NOT EXISTS ") + kind.serverTable + "_rows ON " +
           kind.serverTable + " (library, id);\n";
    sql += std::string("CREATE INDEX IF NOT EXISTS ") + kind.serverTable + "_changes ON " +
           kind.serverTable + " (library, ver);\n";
  }
  sql += "INSERT INTO mirovane_schema SELECT " + std::to_string(kSchemaVersion) +
         " WHERE NOT EXISTS (SELECT 1 FROM mirovane_schema);\n";
  return sql;
}

// Statements of one table kind, built once from its constant names.
struct KindSql {
  std::string columns;  // id, deleted, then the fields' stored columns, as rows are read
  std::string allRows;  // ?1 library
  // The table's counters and the rows changed since a ver, in one snapshot: ?1 library,
  // ?2 table name, ?3 ver above. Columns generation, seq, count, then a row (null without).
  std::string changesWithState;
  // Commits the open transaction's counters: ?1 library, ?2 table name, ?3 change of count,
  // ?4 change of generation, ?5 notice payload; stamps the transaction's rows (ver 0) with
  // the new seq and gives seq and generation back. Takes the table's state row lock, which
  // orders the commits of all writers.
  std::string stampCommit;
  std::string insertRow;    // ?1 library, ?2 ver, ?3 deleted, then the field parameters
  std::string updateRow;    // ?1 library, ?2 id, ?3 ver, ?4 deleted, then the fields
  std::string markDeleted;  // ?1 library, ?2 ver, ?3 ids (bigint[])
  std::string purge;        // ?1 library
  std::string clear;        // ?1 library
};

const KindSql& sqlOf(const TableKind& kind) {
  static std::unordered_map<const TableKind*, KindSql> all;
  auto it = all.find(&kind);
  if (it != all.end())
    return it->second;
  KindSql s;
  const std::string table = kind.serverTable;
  s.columns = "id, deleted";
  std::string setFields;
  std::string insertColumns = "library, ver, deleted";
  std::string insertValues = "$1, $2, $3";
  int n = 4;
  int u = 5;
  for (std::size_t i = 0; i < kind.fields.size(); ++i) {
    const std::string c = kind.columns[i];
    if (kind.fields[i].type == FieldType::Integer) {
      s.columns += ", " + c;
      insertColumns += ", " + c;
      insertValues += ", $" + std::to_string(n++);
      setFields += ", " + c + " = $" + std::to_string(u++);
    } else {
      s.columns += ", " + gbkColumn(c.c_str());
      insertColumns += ", " + c + ", " + gbkColumn(c.c_str());
      insertValues += ", $" + std::to_string(n) + ", $" + std::to_string(n + 1);
      n += 2;
      setFields += ", " + c + " = $" + std::to_string(u) + ", " + gbkColumn(c.c_str()) + " = $" +
                   std::to_string(u + 1);
      u += 2;
    }
  }
  s.allRows = "SELECT " + s.columns + " FROM " + table + " WHERE library = $1 ORDER BY id";
  std::string joined = "r.id, r.deleted";
  for (std::size_t i = 0; i < kind.fields.size(); ++i) {
    joined += kind.fields[i].type == FieldType::Integer ? ", r." + std::string(kind.columns[i])
                                                        : ", r." + gbkColumn(kind.columns[i]);
  }
  s.changesWithState =
      "SELECT s.generation, s.seq, s.count, " + joined +
      " FROM (SELECT generation, seq, count FROM mirovane_tables WHERE library = $1 AND name = "
      "$2) s LEFT JOIN " +
      table + " r ON r.library = $1 AND r.ver > $3 ORDER BY r.id";
  s.stampCommit =
      "WITH s AS (UPDATE mirovane_tables SET seq = seq + 1, count = count + $3, generation = "
      "generation + $4 WHERE library = $1 AND name = $2 RETURNING seq, generation), r AS (UPDATE " +
      table +
      " SET ver = (SELECT seq FROM s) WHERE library = $1 AND ver = 0) SELECT seq, generation, "
      "pg_notify('mirovane_changes', $5) FROM s";
  s.insertRow = "INSERT INTO " + table + " (" + insertColumns + ") VALUES (" + insertValues +
                ") RETURNING id";
  s.updateRow = "UPDATE " + table + " SET ver = $3, deleted = $4" + setFields +
                " WHERE library = $1 AND id = $2";
  s.markDeleted = "UPDATE " + table +
                  " SET deleted = true, ver = $2 WHERE library = $1 AND id = ANY($3::bigint[])";
  s.purge = "DELETE FROM " + table + " WHERE library = $1 AND deleted";
  s.clear = "DELETE FROM " + table + " WHERE library = $1";
  return all.emplace(&kind, std::move(s)).first->second;
}

constexpr const char* kStateQuery =
    "SELECT generation, seq, count FROM mirovane_tables WHERE library = $1 AND name = $2";
constexpr const char* kStateLock =
    "SELECT generation, seq, count FROM mirovane_tables WHERE library = $1 AND name = $2 "
    "FOR UPDATE";
constexpr const char* kStateWrite =
    "UPDATE mirovane_tables SET generation = $3, seq = $4, count = $5 "
    "WHERE library = $1 AND name = $2";
constexpr const char* kKeyLock = "SELECT pg_advisory_xact_lock($1::bigint)";
constexpr const char* kStateAdd =
    "INSERT INTO mirovane_tables (library, name) VALUES ($1, $2) ON CONFLICT DO NOTHING";
constexpr const char* kNotify = "SELECT pg_notify('mirovane_changes', $1)";
constexpr std::int64_t kFetchRows = 50000;
// What a record takes on the wire, about: a table larger than the background load's file size
// threshold by this measure loads in the background.
constexpr std::int64_t kRowBytesEstimate = 128;
// Fingerprint locks one transaction holds before it locks the whole table instead; well below
// the server's default room of 64 locks per transaction.
constexpr std::size_t kMaxHeldKeys = 32;

struct Row {
  std::int64_t id = 0;
  bool deleted = false;
  std::vector<FieldValue> values;
};

// The row of a result whose columns from firstColumn on are id, deleted, then the fields'
// stored columns, in binary form.
Row rowOf(const std::vector<FieldDescription>& fields, const Result& r, int row,
          int firstColumn = 0) {
  Row out;
  out.id = r.int8(row, firstColumn);
  out.deleted = r.boolean(row, firstColumn + 1);
  out.values.reserve(fields.size());
  for (std::size_t k = 0; k < fields.size(); ++k) {
    const int column = firstColumn + static_cast<int>(k) + 2;
    if (fields[k].type == FieldType::Integer)
      out.values.emplace_back(r.int4(row, column));
    else
      out.values.emplace_back(std::string(r.bytes(row, column)));
  }
  return out;
}

struct LoadedRows {
  std::vector<Row> rows;
  std::int64_t generation = -1;
  std::int64_t seq = -1;
};

// Reads the counters and every row of a library's table, in the transaction open on conn
// (which must see one state for both). False (conn's failure noted, right named) on a failure
// or once cancel is set.
bool readAllRows(Connection& conn, const TableKind& kind, const std::string& library,
                 LoadedRows& out, const std::atomic<bool>* cancel) {
  const std::vector<FieldDescription> fields(kind.fields.begin(), kind.fields.end());
  Result state = conn.run(kStateQuery, {Param::text(library), Param::text(kind.name)});
  if (!state.ok() || state.rows() != 1) {
    conn.noteFailure(state, "SELECT");
    return false;
  }
  out.rows.clear();
  out.rows.reserve(static_cast<std::size_t>(std::max<std::int64_t>(state.number(0, 2), 0)));
  const std::string declare = "DECLARE mirovane_rows NO SCROLL CURSOR FOR " + sqlOf(kind).allRows;
  Result declared = conn.run(declare.c_str(), {Param::text(library)});
  if (!declared.ok()) {
    conn.noteFailure(declared, "SELECT");
    return false;
  }
  const std::string fetch = "FETCH FORWARD " + std::to_string(kFetchRows) + " FROM mirovane_rows";
  for (;;) {
    if (cancel && cancel->load())
      return false;
    Result batch = conn.run(fetch.c_str(), {}, true);
    if (!batch.ok()) {
      conn.noteFailure(batch, "SELECT");
      return false;
    }
    for (int i = 0; i < batch.rows(); ++i)
      out.rows.push_back(rowOf(fields, batch, i));
    if (batch.rows() < kFetchRows)
      break;
  }
  conn.command("CLOSE mirovane_rows");
  out.generation = state.number(0, 0);
  out.seq = state.number(0, 1);
  return true;
}

// An equality index of one field: value bytes to the ids holding it, rising.
using ValueIndex = std::unordered_map<std::string, std::vector<std::int64_t>>;

std::string keyOf(const FieldValue& v) {
  if (const auto* text = std::get_if<std::string>(&v))
    return *text;
  const std::int32_t n = std::get<std::int32_t>(v);
  return std::string(reinterpret_cast<const char*>(&n), sizeof n);
}

// One open table: its records as of the last look at the server, plus this store's own
// changes since. Invariants: rows rise strictly by id; -1 <= position <= rows.size().
struct Table {
  const TableKind* kind = nullptr;
  std::string name;
  std::vector<FieldDescription> fields;
  std::vector<Row> rows;
  std::int64_t position = 0;
  // The server's change counters as of rows; -1: read the table whole at the next look.
  std::int64_t generation = -1;
  std::int64_t seq = -1;
  std::vector<std::optional<ValueIndex>> indexes;  // per field, built at its first search
  // The rights to change the table the role lacks ("INSERT, UPDATE"), as the server said
  // when the table was opened; empty when it may change it.
  std::string missingRights;
  // A load of the rows on a thread of its own, with a connection of its own, until it is
  // taken over (see Store::ensureLoaded); meanwhile rows is empty and count() is the count
  // the server gave at open.
  struct Loader {
    std::thread thread;
    LoadedRows result;
    bool ok = false;
    std::atomic<bool> cancel = false;
    std::int64_t count = 0;
  };
  std::unique_ptr<Loader> loader;

  Table() = default;
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;
  ~Table() {
    if (loader && loader->thread.joinable()) {
      loader->cancel = true;
      loader->thread.join();
    }
  }

  std::int64_t count() const {
    return loader ? loader->count : static_cast<std::int64_t>(rows.size());
  }
  bool isRecord() const { return position >= 0 && position < count(); }
  std::int64_t positionOf(std::int64_t id) const {
    auto it = std::lower_bound(rows.begin(), rows.end(), id,
                               [](const Row& r, std::int64_t key) { return r.id < key; });
    return it != rows.end() && it->id == id ? it - rows.begin() : -1;
  }
  void dropIndexes() {
    for (auto& index : indexes)
      index.reset();
  }
  void append(Row row) {
    for (std::size_t k = 0; k < indexes.size(); ++k) {
      if (indexes[k])
        (*indexes[k])[keyOf(row.values[k])].push_back(row.id);
    }
    rows.push_back(std::move(row));
  }
  // A row another member added below ids this mirror has (their transaction began first).
  void insertBetween(Row row) {
    auto at = std::lower_bound(rows.begin(), rows.end(), row.id,
                               [](const Row& r, std::int64_t key) { return r.id < key; });
    if (at - rows.begin() <= position)
      ++position;  // the current record stays the same record
    for (std::size_t k = 0; k < indexes.size(); ++k) {
      if (indexes[k]) {
        std::vector<std::int64_t>& ids = (*indexes[k])[keyOf(row.values[k])];
        ids.insert(std::lower_bound(ids.begin(), ids.end(), row.id), row.id);
      }
    }
    rows.insert(at, std::move(row));
  }
  void removeId(std::int64_t id) {
    const std::int64_t at = positionOf(id);
    if (at < 0)
      return;
    rows.erase(rows.begin() + at);
    dropIndexes();
  }
  void replace(std::int64_t at, Row row) {
    Row& old = rows[static_cast<std::size_t>(at)];
    for (std::size_t k = 0; k < indexes.size(); ++k) {
      if (!indexes[k] || old.values[k] == row.values[k])
        continue;
      std::vector<std::int64_t>& ids = (*indexes[k])[keyOf(old.values[k])];
      ids.erase(std::remove(ids.begin(), ids.end(), old.id), ids.end());
      std::vector<std::int64_t>& to = (*indexes[k])[keyOf(row.values[k])];
      to.insert(std::lower_bound(to.begin(), to.end(), row.id), row.id);
    }
    old = std::move(row);
  }
  const ValueIndex& index(std::size_t k) {
    if (!indexes[k]) {
      ValueIndex built;
      for (const Row& r : rows)
        built[keyOf(r.values[k])].push_back(r.id);
      indexes[k] = std::move(built);
    }
    return *indexes[k];
  }
};

// What a write transaction changed in the mirror, so that a rollback can take it back without
// the server (which may be gone).
struct Undo {
  enum class Kind { Appended, Changed, Replaced } kind;
  Row old;                   // Changed: the row before; Appended: its id
  std::vector<Row> oldRows;  // Replaced: every row before
};

bool fitsField(const FieldDescription& field, const FieldValue& value) {
  return std::holds_alternative<std::int32_t>(value) == (field.type == FieldType::Integer);
}

FieldValue emptyValue(const FieldDescription& field) {
  if (field.type == FieldType::Integer)
    return std::int32_t{0};
  return std::string();
}

// A text as the field keeps it: cut to the width at a whole character, ending before any
// zero byte.
FieldValue storedValue(const FieldDescription& field, const FieldValue& value) {
  const auto* textValue = std::get_if<std::string>(&value);
  if (textValue == nullptr)
    return value;
  std::string_view cut =
      text::cutToWidth(*textValue, static_cast<std::size_t>(field.maxTextLength));
  cut = cut.substr(0, cut.find('\0'));
  return std::string(cut);
}

std::string tableNameOf(const std::string& path) {
  return std::filesystem::path(path).stem().string();
}

class Store final : public PgTableStore {
 public:
  explicit Store(ServerLibrary library) : m_library(std::move(library)) {}
  ~Store() override { closeAllTables(); }

  // PgTableStore
  bool connect() override { return ensureConnected(); }
  const ServerLibrary& serverLibrary() const override { return m_library; }
  std::string serverName() const override;
  bool openOrCreateTable(const std::string& name) override;
  void setBackgroundLoading(BackgroundLoading options) override {
    m_background = std::move(options);
  }
  bool listenForChanges() override;
  int socketDescriptor() const override { return m_conn.isOpen() ? PQsocket(m_conn.get()) : -1; }
  ChangeNotices takeChangeNotices() override;
  std::int64_t tableVersion(const std::string& name) override;
  bool beginBatchIfUnchanged(std::int64_t version) override;
  void expectTableVersion(const std::string& name, std::int64_t version) override {
    if (version < 0)
      m_expected.erase(name);
    else
      m_expected[name] = version;
  }
  bool takeRefusedBatch() override { return std::exchange(m_refusedBatch, false); }

  // TableStore
  bool createTable(const std::string& path, std::span<const FieldDescription> list) override;
  bool openTable(const std::string& path) override;
  bool selectTable(std::string_view name) override;
  void closeAllTables() override;
  std::string currentTableName() const override { return m_current ? m_current->name : ""; }

  std::int64_t recordCount() override { return m_current ? m_current->count() : 0; }
  std::optional<std::int64_t> recordCountOf(std::string_view name) override {
    Table* t = findTable(name);
    if (t == nullptr)
      return std::nullopt;
    if (!m_conn.isOpen())
      return t->count();
    // The server's count, and this store's uncommitted records; no error is noted.
    Result state = m_conn.run(kStateQuery, {library(), Param::text(t->name)});
    if (!state.ok() || state.rows() != 1)
      return t->count();
    return state.number(0, 2) + (m_writing == t ? m_countDelta : 0);
  }
  int fieldCount() override { return m_current ? static_cast<int>(m_current->fields.size()) : 0; }
  std::string fieldName(int number) override {
    std::optional<FieldDescription> field = fieldDescription(number);
    return field ? field->name : std::string();
  }
  std::optional<FieldDescription> fieldDescription(int number) override {
    if (m_current == nullptr || number < 1 || number > static_cast<int>(m_current->fields.size()))
      return std::nullopt;
    return m_current->fields[static_cast<std::size_t>(number - 1)];
  }

  std::int64_t currentRecord() override { return m_current ? m_current->position : -1; }
  bool goToFirstRecord() override;
  bool skip(std::int64_t n) override;
  std::int64_t recordKey() override {
    if (m_current)
      ensureLoaded(*m_current);
    return m_current && m_current->isRecord()
               ? m_current->rows[static_cast<std::size_t>(m_current->position)].id
               : -1;
  }
  bool goToRecordKey(std::int64_t key) override;

  FieldValue readField(FieldRef field) override;
  std::string_view readTextView(FieldRef field) override;
  bool isDeleted() override {
    if (m_current == nullptr)
      return fail(StoreError::NoCurrentTable);
    ensureLoaded(*m_current);
    return m_current->isRecord() &&
           m_current->rows[static_cast<std::size_t>(m_current->position)].deleted;
  }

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
  bool fail(StoreError error, std::string detail = {}) {
    m_error = error;
    m_detail = std::move(detail);
    return false;
  }
  // The batch can only be rolled back now; later operations in it fail as this one did.
  bool breakBatch() {
    m_batchBroken = true;
    m_batchFailure = m_error;
    m_batchFailureDetail = m_detail;
    return false;
  }
  bool failServer(const Result& r, std::string_view right = {}) {
    m_conn.noteFailure(r, right);
    return fail(m_conn.error(), m_conn.detail());
  }
  Param library() const { return Param::text(m_library.library); }

  bool ensureConnected();
  bool ensureSchema();
  // Brings the table's rows up to the server's state. locked: inside a write transaction
  // that holds the table's state row, which it then reads FOR UPDATE.
  // How a look at the server goes: outside a transaction; inside the open write transaction
  // without a lock; or taking the table's state row lock, after which nobody else commits a
  // change to the table until this transaction ends.
  enum class Look { Read, InTransaction, Lock };
  bool sync(Table& t, Look look);
  // Reads the whole table; inside a transaction when one is open, else in one of its own.
  bool reload(Table& t);
  // Starts reading the table's rows on a thread (Table::loader); count is the server's.
  void startLoader(Table& t, std::int64_t count);
  // Waits for a load and takes its rows, brought up to date.
  void ensureLoaded(Table& t);
  Row rowOf(const Table& t, const Result& r, int row, int firstColumn = 0) const {
    return mirovane::pgstore::rowOf(t.fields, r, row, firstColumn);
  }
  // Inside the open write transaction: holds the lock of one condition's value until it ends,
  // so that members looking up the same fingerprint take turns, and takes in what they wrote.
  bool holdCondition(Table& t, std::size_t field, const FieldValue& value);
  // Takes in a result of changesWithState.
  bool takeIn(Table& t, const Result& changes);
  std::vector<Param> fieldParams(const Table& t, const Row& row) const;
  Table* findTable(std::string_view name) const;

  int fieldIndex(const Table& t, FieldRef field);
  int conditionField(const Table& t, const Condition& condition);

  // One write: begins the server transaction (or joins the open batch), ends it.
  bool beginWrite(Table& t);
  bool endWrite(Table& t, bool ok);
  // Commits the open transaction with the table's new counters; false (rolled back) on failure.
  bool commitTransaction(Table& t);
  void abortTransaction(Table& t);
  // Server writes of one row, and the mirror change with its undo entry.
  bool insertRow(Table& t, Row& row);
  bool updateRow(Table& t, std::int64_t at, Row row);
  // Removes the current table's rows that gone picks: on the server by sql (?1 library), and
  // from the mirror; the position goes to 0.
  bool removeRows(const std::string& sql, bool (*gone)(const Row&));

  ServerLibrary m_library;
  BackgroundLoading m_background;
  Connection m_conn;
  bool m_connectedOnce = false;
  bool m_listening = false;
  std::vector<std::unique_ptr<Table>> m_tables;
  Table* m_current = nullptr;
  // The open write transaction, for a batch or a single write.
  Table* m_writing = nullptr;
  bool m_batch = false;
  bool m_batchBroken = false;
  StoreError m_batchFailure = StoreError::None;
  std::string m_batchFailureDetail;
  std::int64_t m_batchPosition = 0;
  bool m_locked = false;  // the open transaction holds the table's state row
  bool m_dirty = false;
  bool m_removesRows = false;
  std::int64_t m_countDelta = 0;  // records the open transaction added, less those it removed
  std::vector<std::int64_t> m_heldKeys;
  std::map<std::string, std::int64_t> m_expected;  // by table name
  bool m_refusedBatch = false;
  std::vector<Undo> m_undo;
  std::string m_viewBuffer;
  StoreError m_error = StoreError::None;
  std::string m_detail;
};

std::string Store::serverName() const {
  bool parsed = false;
  std::string host = conninfoValue(m_library.conninfo, "host", &parsed);
  if (!parsed)
    return m_library.conninfo;
  const std::string service = conninfoValue(m_library.conninfo, "service");
  const std::string port = conninfoValue(m_library.conninfo, "port");
  const std::string db = conninfoValue(m_library.conninfo, "dbname");
  std::string name;
  if (!service.empty())
    name = "service=" + service;
  if (host.empty() && m_conn.isOpen())
    host = PQhost(m_conn.get());
  if (!host.empty())
    name += (name.empty() ? "" : " ") + host;
  if (!port.empty())
    name += ":" + port;
  if (!db.empty())
    name += "/" + db;
  return name.empty() ? std::string("localhost") : name;
}

bool Store::ensureConnected() {
  if (m_conn.isOpen())
    return true;
  if (m_writing != nullptr) {
    // The transaction died with the connection: it can only be rolled back.
    fail(StoreError::Disconnected, "the connection was lost during the batch");
    return breakBatch();
  }
  if (!m_conn.open(m_library.conninfo))
    return fail(m_conn.error(), m_conn.detail());
  if (!ensureSchema()) {
    const StoreError e = m_error;
    const std::string d = m_detail;
    m_conn.close();
    return fail(e, d);
  }
  // Whatever happened while away is read again.
  for (auto& t : m_tables)
    t->generation = -1;
  if (m_listening) {
    m_listening = false;
    listenForChanges();
  }
  m_connectedOnce = true;
  return true;
}

bool Store::ensureSchema() {
  Result present = m_conn.run("SELECT to_regclass('mirovane_tables') IS NOT NULL");
  if (!present.ok())
    return failServer(present);
  if (present.bytes(0, 0) != "t") {
    // Several members may start on an empty database at once: one creates, the others wait.
    const std::string sql =
        "BEGIN; SELECT pg_advisory_xact_lock(7361042); " + schemaSql() + "COMMIT;";
    Result created(PQexec(m_conn.get(), sql.c_str()));
    if (!created.ok()) {
      failServer(created, "CREATE");
      m_conn.command("ROLLBACK");
      return false;
    }
  }
  Result version = m_conn.run("SELECT max(version) FROM mirovane_schema");
  if (!version.ok())
    return failServer(version);
  if (version.isNull(0, 0) || version.number(0, 0) > kSchemaVersion) {
    return fail(StoreError::NotATable, "schema version " + std::string(version.bytes(0, 0)) +
                                           " is not " + std::to_string(kSchemaVersion));
  }
  return true;
}

Table* Store::findTable(std::string_view name) const {
  for (auto it = m_tables.rbegin(); it != m_tables.rend(); ++it) {
    if (namesEqual((*it)->name, name))
      return it->get();
  }
  return nullptr;
}

std::vector<Param> Store::fieldParams(const Table& t, const Row& row) const {
  std::vector<Param> params;
  for (std::size_t k = 0; k < t.fields.size(); ++k) {
    if (const auto* text = std::get_if<std::string>(&row.values[k])) {
      params.push_back(Param::text(readableText(*text)));
      params.push_back(Param::bytes(*text));
    } else {
      params.push_back(Param::number(std::get<std::int32_t>(row.values[k])));
    }
  }
  return params;
}

bool Store::reload(Table& t) {
  const bool own = m_writing == nullptr;
  if (own && !m_conn.command("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"))
    return fail(m_conn.error(), m_conn.detail());
  LoadedRows loaded;
  const bool ok = readAllRows(m_conn, *t.kind, m_library.library, loaded, nullptr);
  if (!ok)
    fail(m_conn.error(), m_conn.detail());
  if (own) {
    const StoreError e = m_error;
    const std::string d = m_detail;
    m_conn.command(ok ? "COMMIT" : "ROLLBACK");
    if (!ok)
      fail(e, d);
  }
  if (!ok) {
    t.generation = -1;
    return false;
  }
  t.rows = std::move(loaded.rows);
  t.dropIndexes();
  t.generation = loaded.generation;
  t.seq = loaded.seq;
  t.position = std::min(t.position, t.count());
  return true;
}

void Store::startLoader(Table& t, std::int64_t count) {
  t.loader = std::make_unique<Table::Loader>();
  t.loader->count = count;
  Table::Loader* loader = t.loader.get();
  t.loader->thread = std::thread(
      [loader, kind = t.kind, library = m_library, before = m_background.beforeLoadForTesting] {
        if (before)
          before();
        Connection conn;
        loader->ok = conn.open(library.conninfo) &&
                     conn.command("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY") &&
                     readAllRows(conn, *kind, library.library, loader->result, &loader->cancel);
      });
}

void Store::ensureLoaded(Table& t) {
  if (!t.loader)
    return;
  std::unique_ptr<Table::Loader> loader = std::move(t.loader);
  loader->thread.join();
  if (loader->ok) {
    t.rows = std::move(loader->result.rows);
    t.generation = loader->result.generation;
    t.seq = loader->result.seq;
  } else {
    t.generation = -1;  // read the table here instead
  }
  t.dropIndexes();
  // What others committed since the load's snapshot is taken in as any change is.
  sync(t, m_writing == &t ? Look::InTransaction : Look::Read);
  t.position = std::min(t.position, t.count());
}

bool Store::sync(Table& t, Look look) {
  if (t.loader) {
    if (look == Look::Read)
      return true;  // the rows arrive with the load; the first use waits for it
    ensureLoaded(t);
  }
  if (m_writing == &t && look == Look::Read)
    return true;  // inside the write, look-ups take in what they need (holdCondition)
  if (m_writing == &t && m_locked && look != Look::Lock)
    return true;  // the open transaction holds the table: nobody else commits to it
  if (!ensureConnected())
    return false;
  if (look == Look::Lock) {
    Result locked = m_conn.run(kStateLock, {library(), Param::text(t.name)});
    if (!locked.ok())
      return failServer(locked, "UPDATE");
    if (locked.rows() != 1)
      return fail(StoreError::NotATable, "the library has no table " + t.name);
    m_locked = true;
  }
  return takeIn(t, m_conn.run(sqlOf(*t.kind).changesWithState.c_str(),
                              {library(), Param::text(t.name), Param::number(t.seq)}, true));
}

bool Store::takeIn(Table& t, const Result& changes) {
  if (!changes.ok())
    return failServer(changes, "SELECT");
  if (changes.rows() == 0)
    return fail(StoreError::NotATable, "the library has no table " + t.name);
  const std::int64_t generation = changes.int8(0, 0);
  const std::int64_t seq = changes.int8(0, 1);
  // Records of the open transaction's own are in the mirror but not yet in the count.
  const std::int64_t count = changes.int8(0, 2) + (m_writing == &t ? m_countDelta : 0);
  if (generation == t.generation && seq == t.seq && count == t.count())
    return true;
  if (generation == t.generation) {
    for (int i = 0; i < changes.rows(); ++i) {
      if (changes.isNull(i, 3))
        continue;
      Row row = rowOf(t, changes, i, 3);
      const std::int64_t at = t.positionOf(row.id);
      if (at >= 0)
        t.replace(at, std::move(row));
      else if (t.rows.empty() || row.id > t.rows.back().id)
        t.append(std::move(row));
      else
        t.insertBetween(std::move(row));
    }
    if (t.count() == count) {
      t.seq = seq;
      t.position = std::min(t.position, t.count());
      return true;
    }
  }
  return reload(t);
}

bool Store::holdCondition(Table& t, std::size_t field, const FieldValue& value) {
  // FNV-1a over library, table, field and value: the lock's 64-bit name.
  std::uint64_t h = 14695981039346656037ull;
  auto mix = [&h](std::string_view bytes) {
    for (unsigned char c : bytes)
      h = (h ^ c) * 1099511628211ull;
    h = (h ^ 0xFF) * 1099511628211ull;
  };
  mix(m_library.library);
  mix(t.name);
  mix(std::to_string(field));
  mix(keyOf(value));
  const auto key = static_cast<std::int64_t>(h);
  // A large batch (an import) would run out of the server's lock table: it takes the whole
  // table instead.
  if (m_heldKeys.size() >= kMaxHeldKeys)
    return sync(t, Look::Lock);
  if (std::find(m_heldKeys.begin(), m_heldKeys.end(), key) != m_heldKeys.end())
    return sync(t, Look::InTransaction);
  if (t.loader)
    ensureLoaded(t);
  if (!ensureConnected())
    return false;
  // The look at the changes runs after the lock is granted, so it sees what the member who
  // held it committed; both go in one round trip.
  std::vector<Result> results =
      m_conn.runAll({{kKeyLock, {Param::number(key)}},
                     {sqlOf(*t.kind).changesWithState.c_str(),
                      {library(), Param::text(t.name), Param::number(t.seq)},
                      true}});
  if (!results[0].ok())
    return failServer(results[0]);
  m_heldKeys.push_back(key);
  return takeIn(t, results[1]);
}

bool Store::createTable(const std::string& path, std::span<const FieldDescription> list) {
  const std::string name = tableNameOf(path);
  const TableKind* kind = kindNamed(name);
  std::optional<std::vector<FieldDescription>> fields = table_file::validFieldList(list);
  if (!fields)
    return fail(StoreError::InvalidArgument, "invalid field description list");
  if (kind == nullptr || !table_file::sameFields(*fields, kind->fields))
    return fail(StoreError::InvalidArgument, "a server library holds only the program's tables");
  if (findTable(name) != nullptr)
    return fail(StoreError::AlreadyOpen, name);
  if (m_writing != nullptr)
    return fail(StoreError::InvalidArgument, "a batch is open");
  if (!ensureConnected())
    return false;
  const std::vector<Param> key = {library(), Param::text(kind->name)};
  const std::string notice = m_library.library + "\n" + kind->name;
  if (!m_conn.command("BEGIN"))
    return fail(m_conn.error(), m_conn.detail());
  auto abort = [&](const Result& r, std::string_view right) {
    failServer(r, right);
    m_conn.command("ROLLBACK");
    return false;
  };
  Result added = m_conn.run(kStateAdd, key);
  if (!added.ok())
    return abort(added, "INSERT");
  Result state = m_conn.run(kStateLock, key);
  if (!state.ok() || state.rows() != 1)
    return abort(state, "UPDATE");
  Result cleared = m_conn.run(sqlOf(*kind).clear.c_str(), {library()});
  if (!cleared.ok())
    return abort(cleared, "DELETE");
  Result written = m_conn.run(
      kStateWrite, {library(), Param::text(kind->name), Param::number(state.number(0, 0) + 1),
                    Param::number(state.number(0, 1) + 1), Param::number(0)});
  if (!written.ok())
    return abort(written, "UPDATE");
  Result notified = m_conn.run(kNotify, {Param::text(notice)});
  if (!notified.ok())
    return abort(notified, "EXECUTE");
  if (!m_conn.command("COMMIT"))
    return fail(m_conn.error(), m_conn.detail());
  return true;
}

bool Store::openTable(const std::string& path) {
  const std::string name = tableNameOf(path);
  const TableKind* kind = kindNamed(name);
  if (kind == nullptr)
    return fail(StoreError::NotATable, "a server library holds only the program's tables");
  if (findTable(name) != nullptr)
    return fail(StoreError::AlreadyOpen, name);
  auto table = std::make_unique<Table>();
  table->kind = kind;
  table->name = kind->name;
  table->fields.assign(kind->fields.begin(), kind->fields.end());
  table->indexes.resize(table->fields.size());
  if (!ensureConnected())
    return false;
  Result state = m_conn.run(kStateQuery, {library(), Param::text(kind->name)});
  if (!state.ok())
    return failServer(state, "SELECT");
  if (state.rows() != 1)
    return fail(StoreError::NotATable, "the library has no table " + table->name);
  if (m_background.enabled && state.number(0, 2) * kRowBytesEstimate >= m_background.minFileBytes)
    startLoader(*table, state.number(0, 2));
  else if (!sync(*table, Look::Read))
    return false;
  Result rights = m_conn.run(
      "SELECT has_table_privilege($1, 'INSERT'), has_table_privilege($1, 'UPDATE'), "
      "has_table_privilege($1, 'DELETE'), has_table_privilege('mirovane_tables', 'UPDATE')",
      {Param::text(kind->serverTable)});
  if (!rights.ok())
    return failServer(rights, "SELECT");
  const char* names[] = {"INSERT", "UPDATE", "DELETE", "UPDATE"};
  for (int i = 0; i < 4; ++i) {
    if (rights.bytes(0, i) != "t" && table->missingRights.find(names[i]) == std::string::npos)
      table->missingRights += (table->missingRights.empty() ? "" : ", ") + std::string(names[i]);
  }
  table->position = 0;
  m_tables.push_back(std::move(table));
  m_current = m_tables.back().get();
  return true;
}

bool Store::openOrCreateTable(const std::string& name) {
  const TableKind* kind = kindNamed(name);
  if (kind == nullptr)
    return fail(StoreError::NotATable, "a server library holds only the program's tables");
  if (!ensureConnected())
    return false;
  Result state = m_conn.run(kStateQuery, {library(), Param::text(kind->name)});
  if (!state.ok())
    return failServer(state, "SELECT");
  if (state.rows() == 0 && !createTable(kind->name, kind->fields))
    return false;
  return openTable(kind->name);
}

bool Store::selectTable(std::string_view name) {
  Table* t = findTable(name);
  if (t == nullptr)
    return fail(StoreError::InvalidArgument, "no open table of that name");
  m_current = t;
  sync(*t, Look::Read);  // a failed look leaves the last state; the table is selected all the same
  return true;
}

void Store::closeAllTables() {
  if (m_batch)
    rollbackBatch();
  m_tables.clear();
  m_current = nullptr;
}

bool Store::goToFirstRecord() {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  sync(*m_current, Look::Read);
  m_current->position = 0;
  return true;
}

bool Store::skip(std::int64_t n) {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  Table& t = *m_current;
  const std::int64_t count = t.count();
  if (n == 0)
    return true;
  if (count == 0)
    return fail(StoreError::NoRecord, "empty table");
  if (n > 0) {
    if (t.position >= count)
      return fail(StoreError::NoRecord, "past the end");
    t.position = (n >= count - t.position) ? count : t.position + n;
  } else {
    if (t.position <= -1)
      return fail(StoreError::NoRecord, "before the first record");
    t.position = (n < -(t.position + 1)) ? -1 : t.position + n;
  }
  return true;
}

bool Store::goToRecordKey(std::int64_t key) {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  ensureLoaded(*m_current);
  sync(*m_current, Look::Read);
  const std::int64_t at = m_current->positionOf(key);
  if (at < 0)
    return fail(StoreError::NoRecord, "no record with that key");
  m_current->position = at;
  return true;
}

int Store::fieldIndex(const Table& t, FieldRef field) {
  if (const int* number = std::get_if<int>(&field)) {
    if (*number >= 1 && *number <= static_cast<int>(t.fields.size()))
      return *number - 1;
  } else {
    const std::string_view name = std::get<std::string_view>(field);
    for (std::size_t i = 0; i < t.fields.size(); ++i) {
      if (namesEqual(t.fields[i].name, name))
        return static_cast<int>(i);
    }
  }
  fail(StoreError::InvalidArgument, "no such field");
  return -1;
}

int Store::conditionField(const Table& t, const Condition& condition) {
  const int k = fieldIndex(t, std::string_view(condition.field));
  if (k >= 0 && !fitsField(t.fields[static_cast<std::size_t>(k)], condition.value)) {
    fail(StoreError::InvalidArgument, "wrong kind");
    return -1;
  }
  return k;
}

FieldValue Store::readField(FieldRef field) {
  if (m_current == nullptr) {
    fail(StoreError::NoCurrentTable);
    return std::string();
  }
  Table& t = *m_current;
  ensureLoaded(t);
  const int k = fieldIndex(t, field);
  if (k < 0)
    return std::string();
  if (!t.isRecord())
    return emptyValue(t.fields[static_cast<std::size_t>(k)]);
  return t.rows[static_cast<std::size_t>(t.position)].values[static_cast<std::size_t>(k)];
}

std::string_view Store::readTextView(FieldRef field) {
  if (m_current == nullptr) {
    fail(StoreError::NoCurrentTable);
    return {};
  }
  Table& t = *m_current;
  ensureLoaded(t);
  const int k = fieldIndex(t, field);
  if (k < 0 || !t.isRecord())
    return {};
  const auto* text = std::get_if<std::string>(
      &t.rows[static_cast<std::size_t>(t.position)].values[static_cast<std::size_t>(k)]);
  return text ? std::string_view(*text) : std::string_view();
}

std::optional<std::vector<ScanHit>> Store::scanTexts(FieldRef test, const TextTest& passes,
                                                     FieldRef give) {
  if (m_current == nullptr) {
    fail(StoreError::NoCurrentTable);
    return std::nullopt;
  }
  Table& t = *m_current;
  const int testField = fieldIndex(t, test);
  const int giveField = testField < 0 ? -1 : fieldIndex(t, give);
  if (giveField < 0)
    return std::nullopt;
  ensureLoaded(t);
  sync(t, Look::Read);  // as go to first record: a failed look leaves the last state
  // The rows are judged in contiguous parts, one thread each; each part's marks are its own.
  auto textOf = [&t](std::size_t row, int field) -> std::string_view {
    const auto* text =
        std::get_if<std::string>(&t.rows[row].values[static_cast<std::size_t>(field)]);
    return text ? std::string_view(*text) : std::string_view();
  };
  const std::size_t n = t.rows.size();
  const std::size_t parts =
      std::clamp<std::size_t>(n / 65536, 1, std::max(1u, std::thread::hardware_concurrency()));
  std::vector<char> passed(n, 0);
  std::vector<std::thread> workers;
  auto judge = [&](std::size_t part) {
    for (std::size_t row = n * part / parts; row < n * (part + 1) / parts; ++row)
      passed[row] = passes(textOf(row, testField)) ? 1 : 0;
  };
  std::size_t started = 1;
  for (; started < parts; ++started) {
    try {
      workers.emplace_back(judge, started);
    } catch (const std::system_error&) {
      break;  // no more threads: this one judges the rest
    }
  }
  for (std::size_t part = started; part < parts; ++part)
    judge(part);
  judge(0);
  for (std::thread& worker : workers)
    worker.join();
  std::vector<ScanHit> hits;
  for (std::size_t row = 0; row < n; ++row) {
    if (passed[row] != 0)
      hits.push_back({t.rows[row].id, std::string(textOf(row, giveField))});
  }
  t.position = t.count();
  return hits;
}

bool Store::findRecord(const Condition& condition) {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  Table& t = *m_current;
  ensureLoaded(t);
  const int k = conditionField(t, condition);
  if (k < 0)
    return false;
  if (m_writing == &t && !m_locked) {
    if (!holdCondition(t, static_cast<std::size_t>(k), condition.value))
      return breakBatch();
  } else {
    sync(t, Look::Read);
  }
  const std::int64_t start = std::max<std::int64_t>(t.position, 0);
  if (start >= t.count())
    return fail(StoreError::NoRecord, "no record to search");
  const auto field = static_cast<std::size_t>(k);
  const ValueIndex& index = t.index(field);
  auto it = index.find(keyOf(condition.value));
  if (it != index.end()) {
    const std::int64_t from = t.rows[static_cast<std::size_t>(start)].id;
    auto id = std::lower_bound(it->second.begin(), it->second.end(), from);
    if (id != it->second.end()) {
      t.position = t.positionOf(*id);
      return true;
    }
  }
  return fail(StoreError::NoRecord, "no match");
}

bool Store::beginWrite(Table& t) {
  ensureLoaded(t);
  if (m_writing != nullptr) {
    if (m_writing != &t)
      return fail(StoreError::InvalidArgument, "a batch is open on another table");
    if (m_batchBroken)
      return fail(m_batchFailure, m_batchFailureDetail);
    return true;
  }
  if (!ensureConnected())
    return false;
  if (!t.missingRights.empty()) {
    return fail(StoreError::NoPermission,
                t.missingRights + ": the role may not change " + t.kind->serverTable);
  }
  m_conn.beginWithNextStatement();
  m_writing = &t;
  m_locked = false;
  m_undo.clear();
  m_heldKeys.clear();
  m_dirty = false;
  m_removesRows = false;
  m_countDelta = 0;
  // The file-tag table takes writers side by side, each holding the fingerprints it looks
  // up; the tag table is saved whole, so its writers take turns.
  const bool side = t.kind->name == std::string_view(schema::kFileTagTable);
  if (!side && !sync(t, Look::Lock)) {
    const StoreError e = m_error;
    const std::string d = m_detail;
    abortTransaction(t);
    return fail(e, d);
  }
  return true;
}

bool Store::endWrite(Table& t, bool ok) {
  if (m_batch) {
    if (!ok && m_error != StoreError::NoRecord && m_error != StoreError::InvalidArgument)
      breakBatch();
    return ok;
  }
  if (!ok) {
    const StoreError e = m_error;
    const std::string d = m_detail;
    abortTransaction(t);
    return fail(e, d);
  }
  return commitTransaction(t);
}

bool Store::commitTransaction(Table& t) {
  auto failed = [&](const Result& r, std::string_view right) {
    failServer(r, right);
    const StoreError e = m_error;
    const std::string d = m_detail;
    abortTransaction(t);
    return fail(e, d);
  };
  std::int64_t seq = -1;
  std::int64_t generation = -1;
  if (m_dirty) {
    // The stamp takes the state row; the commit follows in the same round trip, so writers
    // hold it only while the server commits.
    std::vector<Result> results = m_conn.runAll(
        {{sqlOf(*t.kind).stampCommit.c_str(),
          {library(), Param::text(t.name), Param::number(m_countDelta),
           Param::number(m_removesRows ? 1 : 0), Param::text(m_library.library + "\n" + t.name)}},
         {"COMMIT", {}}});
    if (!results[0].ok() || results[0].rows() != 1)
      return failed(results[0], "UPDATE");
    if (!results[1].ok() || !m_conn.isOpen())
      return failed(results[1], "");
    seq = results[0].number(0, 0);
    generation = results[0].number(0, 1);
  } else {
    Result committed = m_conn.run("COMMIT");
    if (!committed.ok() || !m_conn.isOpen())
      return failed(committed, "");
  }
  // The mirror is the server's state of that commit only when no other commit came between
  // the last look and this one; otherwise the next look takes the others' changes in.
  if (m_dirty && (m_locked || seq == t.seq + 1)) {
    auto expected = m_expected.find(t.name);
    if (expected != m_expected.end() && expected->second == t.seq)
      expected->second = seq;  // what the caller showed is what it saved
    t.seq = seq;
    t.generation = generation;
  }
  m_writing = nullptr;
  m_locked = false;
  m_undo.clear();
  return true;
}

void Store::abortTransaction(Table& t) {
  if (m_conn.isOpen())
    m_conn.command("ROLLBACK");
  for (auto it = m_undo.rbegin(); it != m_undo.rend(); ++it) {
    switch (it->kind) {
      case Undo::Kind::Appended:
        t.removeId(it->old.id);
        break;
      case Undo::Kind::Changed: {
        const std::int64_t at = t.positionOf(it->old.id);
        if (at >= 0)
          t.replace(at, std::move(it->old));
        break;
      }
      case Undo::Kind::Replaced:
        t.rows = std::move(it->oldRows);
        t.dropIndexes();
        break;
    }
  }
  m_undo.clear();
  m_writing = nullptr;
  m_locked = false;
  m_countDelta = 0;
  t.position = std::min(t.position, t.count());
}

bool Store::insertRow(Table& t, Row& row) {
  std::vector<Param> params = {library(), Param::number(0), Param::text(row.deleted ? "t" : "f")};
  for (Param& p : fieldParams(t, row))
    params.push_back(std::move(p));
  Result inserted = m_conn.run(sqlOf(*t.kind).insertRow.c_str(), params);
  if (!inserted.ok() || inserted.rows() != 1)
    return failServer(inserted, "INSERT");
  row.id = inserted.number(0, 0);
  m_dirty = true;
  ++m_countDelta;
  // Another member's record may have a higher id already, its transaction having begun later.
  if (t.rows.empty() || row.id > t.rows.back().id)
    t.append(row);
  else
    t.insertBetween(row);
  Undo undo{Undo::Kind::Appended, {}, {}};
  undo.old.id = row.id;
  m_undo.push_back(std::move(undo));
  return true;
}

bool Store::updateRow(Table& t, std::int64_t at, Row row) {
  std::vector<Param> params = {library(), Param::number(row.id), Param::number(0),
                               Param::text(row.deleted ? "t" : "f")};
  for (Param& p : fieldParams(t, row))
    params.push_back(std::move(p));
  Result updated = m_conn.run(sqlOf(*t.kind).updateRow.c_str(), params);
  if (!updated.ok())
    return failServer(updated, "UPDATE");
  if (updated.affected() != 1)
    return fail(StoreError::NoRecord, "removed by another member");
  m_dirty = true;
  m_undo.push_back({Undo::Kind::Changed, t.rows[static_cast<std::size_t>(at)], {}});
  t.replace(at, std::move(row));
  return true;
}

bool Store::writeField(std::string_view field, const FieldValue& value) {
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
  const std::int64_t position = t.position;
  if (!beginWrite(t))
    return false;
  t.position = std::min(position, t.count());
  if (!t.isRecord()) {
    fail(StoreError::NoRecord);  // removed by another member
    return endWrite(t, false);
  }
  Row row = t.rows[static_cast<std::size_t>(t.position)];
  row.values[index] = storedValue(t.fields[index], value);
  return endWrite(t, updateRow(t, t.position, std::move(row)));
}

bool Store::addRecord(std::span<const FieldValue> values) {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  Table& t = *m_current;
  if (values.size() > t.fields.size())
    return fail(StoreError::InvalidArgument, "too many values");
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!fitsField(t.fields[i], values[i]))
      return fail(StoreError::InvalidArgument, "wrong kind");
  }
  const std::int64_t position = t.position;
  if (!beginWrite(t))
    return false;
  Row row;
  for (std::size_t i = 0; i < t.fields.size(); ++i) {
    row.values.push_back(i < values.size() ? storedValue(t.fields[i], values[i])
                                           : emptyValue(t.fields[i]));
  }
  if (!insertRow(t, row)) {
    t.position = std::min(position, t.count());
    return endWrite(t, false);
  }
  t.position = t.positionOf(row.id);
  const bool ok = endWrite(t, true);
  if (!ok)
    t.position = std::min(position, t.count());
  return ok;
}

bool Store::replaceField(const Condition& condition, std::string_view field,
                         const FieldValue& value) {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  Table& t = *m_current;
  const int where = conditionField(t, condition);
  const int set = where < 0 ? -1 : fieldIndex(t, field);
  if (set < 0)
    return false;
  const auto setIndex = static_cast<std::size_t>(set);
  if (!fitsField(t.fields[setIndex], value))
    return fail(StoreError::InvalidArgument, "wrong kind");
  const std::int64_t position = t.position;
  if (!beginWrite(t))
    return false;
  if (!m_locked && !holdCondition(t, static_cast<std::size_t>(where), condition.value))
    return endWrite(t, false);
  const FieldValue stored = storedValue(t.fields[setIndex], value);
  auto it = t.index(static_cast<std::size_t>(where)).find(keyOf(condition.value));
  const std::vector<std::int64_t> ids = it == t.index(static_cast<std::size_t>(where)).end()
                                            ? std::vector<std::int64_t>()
                                            : it->second;
  bool ok = true;
  for (std::int64_t id : ids) {
    const std::int64_t at = t.positionOf(id);
    Row row = t.rows[static_cast<std::size_t>(at)];
    row.values[setIndex] = stored;
    if (!(ok = updateRow(t, at, std::move(row))))
      break;
  }
  t.position = std::min(position, t.count());
  return endWrite(t, ok);
}

bool Store::deleteRecord() {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  Table& t = *m_current;
  if (!t.isRecord())
    return fail(StoreError::NoRecord);
  if (!beginWrite(t))
    return false;
  if (!t.isRecord()) {
    fail(StoreError::NoRecord);
    return endWrite(t, false);
  }
  Row row = t.rows[static_cast<std::size_t>(t.position)];
  row.deleted = true;
  return endWrite(t, updateRow(t, t.position, std::move(row)));
}

bool Store::deleteRecord(const Condition& condition) {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  Table& t = *m_current;
  const int k = conditionField(t, condition);
  if (k < 0)
    return false;
  if (!beginWrite(t))
    return false;
  if (!m_locked && !holdCondition(t, static_cast<std::size_t>(k), condition.value))
    return endWrite(t, false);
  const ValueIndex& index = t.index(static_cast<std::size_t>(k));
  auto it = index.find(keyOf(condition.value));
  const std::vector<std::int64_t> ids =
      it == index.end() ? std::vector<std::int64_t>() : it->second;
  if (!ids.empty()) {
    std::string array = "{";
    for (std::size_t i = 0; i < ids.size(); ++i)
      array += (i ? "," : "") + std::to_string(ids[i]);
    array += "}";
    Result marked = m_conn.run(sqlOf(*t.kind).markDeleted.c_str(),
                               {library(), Param::number(0), Param::text(array)});
    if (!marked.ok())
      return endWrite(t, failServer(marked, "UPDATE"));
    m_dirty = true;
    for (std::int64_t id : ids) {
      Row& row = t.rows[static_cast<std::size_t>(t.positionOf(id))];
      m_undo.push_back({Undo::Kind::Changed, row, {}});
      row.deleted = true;
    }
  }
  return endWrite(t, true);
}

bool Store::removeRows(const std::string& sql, bool (*gone)(const Row&)) {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  Table& t = *m_current;
  if (!beginWrite(t))
    return false;
  // Removing rows renumbers the table for everyone: writers must take turns.
  if (!m_locked && !sync(t, Look::Lock))
    return endWrite(t, false);
  if (std::any_of(t.rows.begin(), t.rows.end(), gone)) {
    Result removed = m_conn.run(sql.c_str(), {library()});
    if (!removed.ok())
      return endWrite(t, failServer(removed, "DELETE"));
    m_dirty = true;
    m_removesRows = true;
    m_countDelta -= std::count_if(t.rows.begin(), t.rows.end(), gone);
    std::vector<Row> kept;
    kept.reserve(t.rows.size());
    for (const Row& r : t.rows) {
      if (!gone(r))
        kept.push_back(r);
    }
    m_undo.push_back({Undo::Kind::Replaced, {}, std::move(t.rows)});
    t.rows = std::move(kept);
    t.dropIndexes();
  }
  t.position = 0;
  return endWrite(t, true);
}

bool Store::purgeDeletedRecords() {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  return removeRows(sqlOf(*m_current->kind).purge, [](const Row& r) { return r.deleted; });
}

bool Store::clearTable() {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  return removeRows(sqlOf(*m_current->kind).clear, [](const Row&) { return true; });
}

bool Store::beginBatch() {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  if (m_batch)
    return fail(StoreError::InvalidArgument, "a batch is already open");
  if (!beginWrite(*m_current))
    return false;
  m_batch = true;
  m_batchBroken = false;
  m_batchPosition = m_current->position;
  auto expected = m_expected.find(m_current->name);
  if (expected != m_expected.end() && m_current->seq != expected->second) {
    rollbackBatch();
    m_refusedBatch = true;
    return fail(StoreError::Conflict, "changed by another member since it was read");
  }
  return true;
}

bool Store::beginBatchIfUnchanged(std::int64_t version) {
  if (m_current == nullptr)
    return fail(StoreError::NoCurrentTable);
  if (!beginBatch())
    return false;
  if (m_current->seq != version) {
    rollbackBatch();
    return fail(StoreError::Conflict, "changed by another member since it was read");
  }
  return true;
}

bool Store::commitBatch() {
  if (!m_batch)
    return fail(StoreError::InvalidArgument, "no batch is open");
  Table& t = *m_writing;
  if (m_batchBroken) {
    const StoreError e = m_batchFailure;
    const std::string d = m_batchFailureDetail;
    rollbackBatch();
    return fail(e, d);
  }
  m_batch = false;
  if (!commitTransaction(t)) {
    t.position = std::min(m_batchPosition, t.count());
    return false;
  }
  return true;
}

void Store::rollbackBatch() {
  if (!m_batch)
    return;
  Table& t = *m_writing;
  m_batch = false;
  m_batchBroken = false;
  abortTransaction(t);
  t.position = std::min(m_batchPosition, t.count());
}

bool Store::listenForChanges() {
  if (!ensureConnected())
    return false;
  if (m_listening)
    return true;
  if (!m_conn.command("LISTEN mirovane_changes"))
    return fail(m_conn.error(), m_conn.detail());
  m_listening = true;
  return true;
}

PgTableStore::ChangeNotices Store::takeChangeNotices() {
  ChangeNotices changes;
  if (!m_conn.isOpen())
    return changes;
  PQconsumeInput(m_conn.get());
  const int self = PQbackendPID(m_conn.get());
  const std::string prefix = m_library.library + "\n";
  while (PGnotify* n = PQnotifies(m_conn.get())) {
    const std::string_view payload = n->extra;
    if (n->be_pid != self && payload.substr(0, prefix.size()) == prefix) {
      const std::string_view table = payload.substr(prefix.size());
      changes.tagTable |= table == schema::kTagTable;
      changes.fileTagTable |= table == schema::kFileTagTable;
    }
    PQfreemem(n);
  }
  return changes;
}

std::int64_t Store::tableVersion(const std::string& name) {
  Table* t = findTable(name);
  if (t)
    ensureLoaded(*t);
  return t ? t->seq : -1;
}

}  // namespace

std::unique_ptr<PgTableStore> makePgTableStore(ServerLibrary library) {
  return std::make_unique<Store>(std::move(library));
}

}  // namespace mirovane::pgstore
