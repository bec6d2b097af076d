/*
 * Writes rows to a table file in bulk, inside one transaction at a time. open checks the file,
 * brings an older layout up to date and prepares the statements; begin takes the write lock and
 * loads the counters that later calls build on. forEachRecord maps positions to ids, so writeText
 * works after it, while addRecord and clear need just the open transaction. commit stamps
 * rewritten rows and updates the state row. An engine error inside a transaction marks it broken,
 * after which commit rolls it back.
 */
#include "library/table_file_writer.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "files/locked_files.h"
#include "library/sqlite_handle.h"
#include "library/table_file.h"
#include "text/gbk.h"

namespace mirovane {
namespace {

using sqlite::Statement;

// A small page cache: the rows are written once and never read again, so pages spill to the
// file as they fill rather than wait in memory for the commit.
constexpr const char* kCache = "PRAGMA cache_size=-16384";

// Works on the text of the path alone and does not resolve links: x/../a.tbl in /data becomes
// /data/a.tbl. When the current folder cannot be found out, the path is used as given.
std::string fullPathOf(const std::string& path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  return ec ? path : full.lexically_normal().string();
}

// A text as the field keeps it, as the store keeps it: cut to the width at a whole character
// and ending before any zero byte.
std::string_view storedText(const FieldDescription& field, std::string_view value) {
  std::string_view cut = text::cutToWidth(value, static_cast<std::size_t>(field.maxTextLength));
  return cut.substr(0, cut.find('\0'));
}

}  // namespace

// Prepared once and reused for row after row. writeField has an entry for integer fields too, so a
// field's index can be used directly.
struct TableFileWriter::Statements {
  Statement begin;
  Statement commit;
  Statement rollback;
  Statement state;
  Statement writeState;
  Statement lastId;
  Statement allRows;
  Statement insert;
  std::vector<Statement> writeField;  // per field: ?1 value, ?2 id
  Statement stamp;                    // ?1 ver, ?2 id
};

std::unique_ptr<TableFileWriter> TableFileWriter::open(const std::string& path,
                                                       std::span<const FieldDescription> expected,
                                                       StartupProblem* problem,
                                                       StoreOptions options) {
  if (std::optional<StartupProblem> found = examineTable(path, expected)) {
    *problem = std::move(*found);
    return nullptr;
  }
  std::unique_ptr<TableFileWriter> writer(new TableFileWriter());
  writer->m_fullPath = fullPathOf(path);
  // The writer's destructor undoes this, so from here on a refusal closes the connection and
  // releases the file by dropping writer.
  files::retainLockedFile(writer->m_fullPath);
  const auto refuse = [&](StoreError error, std::string detail) {
    *problem = StartupProblem{path, false, error, std::move(detail)};
    return nullptr;
  };
  sqlite3*& db = writer->m_db;
  // Without SQLITE_OPEN_CREATE: examineTable found the file, and a missing one must not appear.
  int rc = sqlite::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, &db);
  if (rc != SQLITE_OK)
    return refuse(sqlite::errorOf(rc), sqlite::detailOf(db, rc));
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, options.busyTimeoutMs);
  std::vector<FieldDescription> fields;
  if (std::optional<table_file::Failure> failure = table_file::readLayout(db, fields))
    return refuse(failure->error, failure->detail);
  if (!table_file::sameFields(fields, expected))
    return refuse(StoreError::NotATable, "fields differ from the program's");
  writer->m_fields = std::move(fields);
  // The store's mode: a rollback journal, and every commit on the disk when it returns.
  sqlite::exec(db, "PRAGMA journal_mode=DELETE");
  for (const char* sql : {"PRAGMA synchronous=FULL", kCache}) {
    if ((rc = sqlite::exec(db, sql)) != SQLITE_OK)
      return refuse(sqlite::errorOf(rc), sqlite::detailOf(db, rc));
  }
  if (!table_file::hasChangeCounters(db)) {
    std::optional<table_file::Failure> failure;
    if ((rc = sqlite::exec(db, "BEGIN IMMEDIATE")) != SQLITE_OK)
      return refuse(sqlite::errorOf(rc), sqlite::detailOf(db, rc));
    // Checked again under the write lock, since another process may have upgraded the file in
    // between and adding ver a second time would fail.
    if (!table_file::hasChangeCounters(db))
      failure = table_file::addChangeCounters(db);
    if (!failure && (rc = sqlite::exec(db, "COMMIT")) != SQLITE_OK)
      failure = table_file::Failure{sqlite::errorOf(rc), sqlite::detailOf(db, rc)};
    if (failure) {
      sqlite::exec(db, "ROLLBACK");
      return refuse(failure->error, failure->detail);
    }
  }
  if (!writer->prepare())
    return refuse(writer->m_error, writer->m_detail);
  return writer;
}

// For two fields the insert takes id, deleted, f1, f2 and ver as parameters 1 to 5; addRecord
// binds by that order.
bool TableFileWriter::prepare() {
  std::string columns = "id, deleted";
  std::string values = "?, ?";
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    columns += ", " + table_file::columnName(i);
    values += ", ?";
  }
  m_statements = std::make_unique<Statements>();
  Statements& s = *m_statements;
  s.begin = Statement(m_db, "BEGIN IMMEDIATE");
  s.commit = Statement(m_db, "COMMIT");
  s.rollback = Statement(m_db, "ROLLBACK");
  s.state = Statement(m_db, "SELECT generation, seq, count FROM state");
  s.writeState = Statement(m_db, "UPDATE state SET generation = ?1, seq = ?2, count = ?3");
  s.lastId = Statement(m_db, "SELECT coalesce(max(id), 0) FROM records");
  s.allRows = Statement(m_db, "SELECT " + columns + " FROM records ORDER BY id");
  s.insert = Statement(m_db, "INSERT INTO records(" + columns + ", ver) VALUES(" + values + ", ?)");
  s.stamp = Statement(m_db, "UPDATE records SET ver = ?1 WHERE id = ?2");
  bool ok = s.begin.ok() && s.commit.ok() && s.rollback.ok() && s.state.ok() && s.writeState.ok() &&
            s.lastId.ok() && s.allRows.ok() && s.insert.ok() && s.stamp.ok();
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    s.writeField.emplace_back(
        m_db, "UPDATE records SET " + table_file::columnName(i) + " = ?1 WHERE id = ?2");
    ok = ok && s.writeField.back().ok();
  }
  return ok || failEngine(sqlite3_errcode(m_db));
}

// rollback still needs its statement, so it runs before the reset; the file is released last, once
// the connection is closed.
TableFileWriter::~TableFileWriter() {
  rollback();
  m_statements.reset();  // a connection with live statements does not close
  sqlite3_close(m_db);
  files::releaseLockedFile(m_fullPath);
}

bool TableFileWriter::fail(StoreError error, std::string detail) {
  m_error = error;
  m_detail = std::move(detail);
  return false;
}

// Inside a transaction an engine error also makes it unusable: later reads and writes are refused
// until commit or rollback ends it. Errors in arguments go through fail and leave the transaction
// usable.
bool TableFileWriter::failEngine(int rc) {
  if (m_open)
    m_broken = true;
  return fail(sqlite::errorOf(rc), sqlite::detailOf(m_db, rc));
}

// BEGIN IMMEDIATE takes the write lock at once, so no other connection can change the counters and
// the last id read here before the commit.
bool TableFileWriter::begin() {
  if (m_open)
    return fail(StoreError::InvalidArgument, "a transaction is already open");
  Statements& s = *m_statements;
  if (int rc = sqlite::runToEnd(s.begin); rc != SQLITE_DONE)
    return failEngine(rc);
  m_open = true;
  m_broken = false;
  m_walked = false;
  m_removesRows = false;
  m_ids.clear();
  m_rewritten.clear();
  m_rewrittenCount = 0;
  m_added = 0;
  int rc = s.state.step();
  if (rc == SQLITE_ROW) {
    m_generation = s.state.columnInt(0);
    m_seq = s.state.columnInt(1);
    m_kept = s.state.columnInt(2);
  }
  s.state.reset();
  if (rc == SQLITE_ROW) {
    rc = s.lastId.step();
    // An empty table gives 0, so its first record gets id 1.
    m_lastId = rc == SQLITE_ROW ? s.lastId.columnInt(0) : 0;
    s.lastId.reset();
  }
  if (rc != SQLITE_ROW) {
    failEngine(rc);
    const StoreError error = m_error;
    const std::string detail = m_detail;
    rollback();
    return fail(error, detail);
  }
  return true;
}

bool TableFileWriter::clear() {
  if (!m_open || m_broken)
    return fail(StoreError::Io, "no transaction to write in");
  if (int rc = sqlite::exec(m_db, "DELETE FROM records"); rc != SQLITE_OK)
    return failEngine(rc);
  // Makes commit raise the generation even when no record follows. With m_ids emptied, writeText
  // finds no record after a clear.
  m_removesRows = true;
  m_kept = 0;
  m_ids.clear();
  m_rewritten.clear();
  m_rewrittenCount = 0;
  m_added = 0;
  // The store's ids start again after a clear, as its rows do.
  m_lastId = 0;
  return true;
}

// Calls each with positions from 0 in id order, rows marked deleted included. Integer fields
// arrive as empty views, and the views hold only during the call. each returns false to stop
// early, which is no failure.
bool TableFileWriter::forEachRecord(
    const std::function<bool(std::int64_t, std::span<const std::string_view>)>& each) {
  if (!m_open || m_broken)
    return fail(StoreError::Io, "no transaction to read in");
  // Positions come from the rows as the transaction found them, so a second walk or one after
  // adding or clearing is refused.
  if (m_walked || m_added > 0 || m_removesRows)
    return fail(StoreError::InvalidArgument, "records already walked or changed");
  m_walked = true;
  Statement& rows = m_statements->allRows;
  std::vector<std::string_view> texts(m_fields.size());
  m_ids.reserve(static_cast<std::size_t>(std::max<std::int64_t>(m_kept, 0)));
  int rc;
  bool going = true;
  while (going && (rc = rows.step()) == SQLITE_ROW) {
    for (std::size_t k = 0; k < m_fields.size(); ++k)
      texts[k] = m_fields[k].type == FieldType::Text ? rows.columnBytes(static_cast<int>(k) + 2)
                                                     : std::string_view();
    const auto position = static_cast<std::int64_t>(m_ids.size());
    m_ids.push_back(static_cast<std::uint32_t>(rows.columnInt(0)));
    going = each(position, texts);
  }
  rows.reset();
  if (going && rc != SQLITE_DONE)
    return failEngine(rc);
  // The marks get their size here, so writeText is to be called after the walk, not from within
  // each. After an early stop it reaches just the rows seen, and m_kept keeps the count read from
  // state.
  m_rewritten.assign(m_ids.size(), false);
  if (going)
    m_kept = static_cast<std::int64_t>(m_ids.size());  // the rows themselves, whatever state says
  return true;
}

bool TableFileWriter::addRecord(std::span<const FieldValue> values) {
  if (!m_open || m_broken)
    return fail(StoreError::Io, "no transaction to write in");
  if (values.size() > m_fields.size())
    return fail(StoreError::InvalidArgument, "too many values");
  for (std::size_t i = 0; i < values.size(); ++i) {
    // All kinds are checked before anything is bound, so the std::get calls below cannot throw.
    // Fewer values than fields are accepted: the rest become 0 or an empty text.
    if (std::holds_alternative<std::int32_t>(values[i]) != (m_fields[i].type == FieldType::Integer))
      return fail(StoreError::InvalidArgument, "wrong kind");
  }
  Statement& insert = m_statements->insert;
  insert.bindInt(1, m_lastId + 1);
  insert.bindInt(2, 0);
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    const int parameter = static_cast<int>(i) + 3;
    if (m_fields[i].type == FieldType::Integer)
      insert.bindInt(parameter, i < values.size() ? std::get<std::int32_t>(values[i]) : 0);
    else
      insert.bindBytes(parameter, i < values.size()
                                      ? storedText(m_fields[i], std::get<std::string>(values[i]))
                                      : std::string_view());
  }
  // The seq this commit will write, so new rows need no stamping later.
  insert.bindInt(static_cast<int>(m_fields.size()) + 3, m_seq + 1);
  if (int rc = sqlite::runToEnd(insert); rc != SQLITE_DONE)
    return failEngine(rc);
  ++m_lastId;
  ++m_added;
  return true;
}

// Finds the row through the ids gathered by forEachRecord, so without a walk, or for a record
// added in this transaction, the result is NoRecord. ver is left to commit, which stamps a row
// once however many fields were rewritten.
bool TableFileWriter::writeText(std::int64_t position, std::size_t k, std::string_view value) {
  if (!m_open || m_broken)
    return fail(StoreError::Io, "no transaction to write in");
  if (k >= m_fields.size() || m_fields[k].type != FieldType::Text)
    return fail(StoreError::InvalidArgument, "no such text field");
  if (position < 0 || position >= static_cast<std::int64_t>(m_ids.size()))
    return fail(StoreError::NoRecord);
  Statement& write = m_statements->writeField[k];
  write.bindBytes(1, storedText(m_fields[k], value));
  write.bindInt(2, m_ids[static_cast<std::size_t>(position)]);
  if (int rc = sqlite::runToEnd(write); rc != SQLITE_DONE)
    return failEngine(rc);
  if (!m_rewritten[static_cast<std::size_t>(position)]) {
    m_rewritten[static_cast<std::size_t>(position)] = true;
    ++m_rewrittenCount;
  }
  return true;
}

bool TableFileWriter::commit() {
  if (!m_open)
    return fail(StoreError::InvalidArgument, "no transaction is open");
  if (m_broken) {
    rollback();
    return fail(StoreError::Io, "the transaction was abandoned after an earlier failure");
  }
  Statements& s = *m_statements;
  const std::int64_t count = m_kept + m_added;
  // With 400000 records the limit is 50000 changed rows: 30000 are stamped one by one, 60000 raise
  // the generation instead. Up to 160000 records the limit stays 20000.
  const std::int64_t changed = m_rewrittenCount + m_added;
  // The store's rule, so that readers find the same file as after the store's batch.
  const bool wholesale =
      changed > 0 && table_file::writesWholesale(static_cast<std::size_t>(changed), count);
  int rc = SQLITE_DONE;
  if (!wholesale && m_rewrittenCount > 0) {
    // Rewritten rows carry this commit's stamp, so readers that know the last seq find them.
    for (std::size_t p = 0; p < m_ids.size() && rc == SQLITE_DONE; ++p) {
      if (!m_rewritten[p])
        continue;
      s.stamp.bindInt(1, m_seq + 1);
      s.stamp.bindInt(2, m_ids[p]);
      rc = sqlite::runToEnd(s.stamp);
    }
  }
  if (rc == SQLITE_DONE && (changed > 0 || m_removesRows)) {
    s.writeState.bindInt(1, m_generation + (m_removesRows || wholesale ? 1 : 0));
    s.writeState.bindInt(2, m_seq + 1);
    s.writeState.bindInt(3, count);
    rc = sqlite::runToEnd(s.writeState);
  }
  if (rc == SQLITE_DONE)
    rc = sqlite::runToEnd(s.commit);
  // A commit that fails, even for a busy file, is rolled back and cannot be retried; the caller
  // starts again with begin.
  if (rc != SQLITE_DONE) {
    failEngine(rc);
    const StoreError error = m_error;
    const std::string detail = m_detail;
    rollback();
    return fail(error, detail);
  }
  m_open = false;
  m_broken = false;
  return true;
}

void TableFileWriter::rollback() {
  if (!m_open)
    return;
  m_open = false;
  m_broken = false;
  // After some errors, such as a full disk, the engine may already have rolled back by itself;
  // autocommit is then on again and a ROLLBACK would fail.
  if (sqlite3_get_autocommit(m_db) == 0)
    sqlite::runToEnd(m_statements->rollback);
}

}  // namespace mirovane
