/*
 * Builds, recognises, upgrades and compares table files, which are SQLite databases with a fixed
 * layout. createFile has writeLayout fill a temporary file and renames it into place; readLayout
 * checks an open connection step by step and hands out the fields, and readFields runs it on an
 * immutable connection. settleJournal belongs before such a read, because an immutable connection
 * ignores a pending journal. No state is kept between calls: a failure comes back as a value, and
 * for the functions that return an optional Failure an empty result means success.
 */
#include "library/table_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/file_ops.h"
#include "library/sqlite_handle.h"
#include "text/gbk.h"

namespace mirovane::table_file {
namespace {

constexpr int kApplicationId = 0x4D52564E;  // marks a database as one of our table files
constexpr int kLayoutVersion = 2;
// Files from before the change counters; the store upgrades them when it opens them.
constexpr int kLayoutVersionWithoutCounters = 1;
constexpr std::size_t kMaxNameBytes = 16;
constexpr int kMaxTextWidth = 1024;

// These numbers are stored in the type column of existing files, so changing them would misread
// those files.
constexpr int kTypeInteger = 1;
constexpr int kTypeText = 2;

Failure engineFailure(sqlite3* db, int rc) {
  return {sqlite::errorOf(rc), sqlite::detailOf(db, rc)};
}

Failure notATable(LayoutProblem problem, std::string detail) {
  return {StoreError::NotATable, std::move(detail), false, problem};
}

// Reads errno, so it has to be called before any other system call can overwrite it.
std::optional<Failure> systemFailure(const char* what, const std::string& path) {
  return Failure{StoreError::Io, std::string(what) + " " + path + ": " + std::strerror(errno)};
}

// Reads one integer pragma; nullopt (with rc) when the engine refuses, e.g. not a database.
std::optional<std::int64_t> pragmaInt(sqlite3* db, const char* sql, int& rc) {
  sqlite::Statement st(db, sql);
  if (!st.ok()) {
    rc = sqlite3_errcode(db);
    return std::nullopt;
  }
  rc = st.step();
  if (rc != SQLITE_ROW)
    return std::nullopt;
  std::int64_t value = st.columnInt(0);
  // A row is success here, so callers see SQLITE_OK rather than SQLITE_ROW.
  rc = SQLITE_OK;
  return value;
}

// The change counters of a table: the state row and the index that finds changed rows.
constexpr const char* kCountersSql =
    "CREATE INDEX records_ver ON records(ver);"
    "CREATE TABLE state(generation INTEGER NOT NULL, seq INTEGER NOT NULL, count INTEGER NOT "
    "NULL);";

// The records table has to come before kCountersSql, which indexes its ver column. The state row
// is inserted here once, since TableFileWriter updates that row and does not add one.
std::string createSql(const std::vector<FieldDescription>& fields) {
  return "CREATE TABLE fields(number INTEGER PRIMARY KEY, name BLOB NOT NULL, type INTEGER NOT "
         "NULL, width INTEGER NOT NULL);" +
         recordsTableSql(fields, "records") + kCountersSql + "INSERT INTO state VALUES(0, 0, 0);";
}

// Fills an empty database with the layout in one transaction: header numbers, tables and field
// rows are committed together or rolled back together.
std::optional<Failure> writeLayout(sqlite3* db, const std::vector<FieldDescription>& fields) {
  // A rollback journal: between operations the file alone holds every committed change.
  for (const char* sql :
       {"PRAGMA page_size=16384", "PRAGMA journal_mode=DELETE", "PRAGMA synchronous=FULL"}) {
    // These run before BEGIN: a new page size takes effect here because the database is still
    // empty, and the journal mode and synchronous setting cannot be changed inside a transaction.
    if (int rc = sqlite::exec(db, sql); rc != SQLITE_OK)
      return engineFailure(db, rc);
  }
  const std::string header = std::string("PRAGMA application_id=") +
                             std::to_string(kApplicationId) + std::string(";PRAGMA user_version=") +
                             std::to_string(kLayoutVersion) + ";";
  if (int rc = sqlite::exec(db, "BEGIN IMMEDIATE"); rc != SQLITE_OK)
    return engineFailure(db, rc);
  int rc = sqlite::exec(db, (header + createSql(fields)).c_str());
  if (rc == SQLITE_OK) {
    sqlite::Statement insert(db, "INSERT INTO fields(number, name, type, width) VALUES(?,?,?,?)");
    for (std::size_t i = 0; i < fields.size() && rc == SQLITE_OK; ++i) {
      insert.bindInt(1, static_cast<std::int64_t>(i + 1));
      insert.bindBytes(2, fields[i].name);
      insert.bindInt(3, fields[i].type == FieldType::Integer ? kTypeInteger : kTypeText);
      insert.bindInt(4, fields[i].maxTextLength);
      rc = sqlite::runToEnd(insert);
      if (rc == SQLITE_DONE)
        rc = SQLITE_OK;
    }
  }
  if (rc == SQLITE_OK)
    rc = sqlite::exec(db, "COMMIT");
  if (rc != SQLITE_OK) {
    // Taken before ROLLBACK, which would replace the connection's error message.
    Failure failure = engineFailure(db, rc);
    sqlite::exec(db, "ROLLBACK");
    return failure;
  }
  return std::nullopt;
}

// path as the path part of a file: URI, every byte that could end or escape it encoded.
std::string uriPath(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : path) {
    // A percent sign would start an escape, a question mark the query and a hash the fragment. For
    // example "a b#1" becomes "a%20b%231"; slashes and bytes above 0x7F pass unchanged.
    if (c == '%' || c == '?' || c == '#' || c < 0x21 || c == 0x7F) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void removeIfPresent(const std::string& path) {
  ::unlink(path.c_str());
}

void removeWithCompanions(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    removeIfPresent(path + suffix);
}

// True when the file's database header carries our application id. Read through the file
// layer, so that a table this process holds locked keeps its locks.
bool headerIsOurs(const std::string& path) {
  std::optional<files::OpenedFile> file = files::openFile(path, O_RDONLY);
  if (!file)
    return false;
  unsigned char header[100] = {};
  const ssize_t n = files::readAt(file->fd, reinterpret_cast<char*>(header), sizeof header, 0);
  files::closeFile(*file);
  static constexpr char kMagic[] = "SQLite format 3";  // with its zero byte: 16 bytes
  if (n != static_cast<ssize_t>(sizeof header) || std::memcmp(header, kMagic, sizeof kMagic) != 0)
    return false;
  // The engine keeps the application id big-endian at offset 68, so the bytes 4D 52 56 4E there
  // give kApplicationId.
  const std::uint32_t id = (std::uint32_t{header[68]} << 24) | (std::uint32_t{header[69]} << 16) |
                           (std::uint32_t{header[70]} << 8) | std::uint32_t{header[71]};
  return id == static_cast<std::uint32_t>(kApplicationId);
}

}  // namespace

// Works in two steps: a read lets the engine roll back a hot journal, then a journal still there
// is deleted under the write lock. Finding the database busy is no failure and leaves the journal
// alone.
std::optional<Failure> settleJournal(const std::string& path) {
  const std::string journal = path + "-journal";
  struct stat st {};
  if (::lstat(journal.c_str(), &st) != 0 || !headerIsOurs(path))
    return std::nullopt;
  // lstat does not follow links, so a symbolic link in the journal's place is refused here as
  // well.
  if (!S_ISREG(st.st_mode))
    return Failure{StoreError::Io, journal + ": not a regular file", true};
  sqlite3* db = nullptr;
  int rc = sqlite::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, &db);
  std::optional<Failure> failure;
  if (rc == SQLITE_OK) {
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 200);
    {
      // Any read takes the shared lock, and taking it rolls a hot journal back.
      sqlite::Statement read(db, "SELECT count(*) FROM sqlite_schema");
      // The inner block ends the statement, and with it the shared lock, before BEGIN IMMEDIATE
      // and the close.
      rc = read.ok() ? read.step() : sqlite3_extended_errcode(db);
    }
    // With extended codes on, the low byte is the primary code: SQLITE_CANTOPEN_ISDIR is 526, and
    // 526 & 0xff gives 14, SQLITE_CANTOPEN. Codes not listed here, SQLITE_BUSY among them, are not
    // reported.
    if (rc == SQLITE_READONLY_ROLLBACK || rc == SQLITE_IOERR || (rc & 0xff) == SQLITE_CANTOPEN) {
      failure = engineFailure(db, rc);
      failure->ours = true;
    }
  }
  // What is left was no commit's (empty, or never finished): with the write lock held no writer
  // can be starting one, so it can go.
  if (!failure && rc != SQLITE_BUSY && ::lstat(journal.c_str(), &st) == 0 &&
      sqlite::exec(db, "BEGIN IMMEDIATE") == SQLITE_OK) {
    if (::unlink(journal.c_str()) == 0)
      files::syncFolderOf(journal);
    sqlite::exec(db, "COMMIT");
  }
  sqlite3_close(db);
  return failure;
}

std::optional<std::vector<FieldDescription>> validFieldList(
    std::span<const FieldDescription> list) {
  std::vector<FieldDescription> fields;
  for (const FieldDescription& f : list) {
    if (f.name.empty())
      break;
    if (f.name.size() > kMaxNameBytes)
      return std::nullopt;
    if (f.type == FieldType::None)
      return std::nullopt;
    // The length of an integer field is not looked at; a text of width 1024 passes, one of 1025
    // does not.
    if (f.type == FieldType::Text && (f.maxTextLength < 1 || f.maxTextLength > kMaxTextWidth)) {
      return std::nullopt;
    }
    for (const FieldDescription& earlier : fields) {
      if (namesEqual(earlier.name, f.name))
        return std::nullopt;
    }
    fields.push_back(f);
  }
  if (fields.empty())
    return std::nullopt;
  return fields;
}

// Two fields give the columns id, deleted, f1, f2, ver. readLayout compares names in this order,
// and ver stands last so that files upgraded by ALTER TABLE, which appends it, look the same.
std::string recordsTableSql(const std::vector<FieldDescription>& fields, const char* tableName) {
  std::string sql = std::string("CREATE TABLE ") + tableName +
                    "(id INTEGER PRIMARY KEY, deleted INTEGER NOT NULL DEFAULT 0";
  for (std::size_t i = 0; i < fields.size(); ++i)
    sql += ", " + columnName(i);
  return sql + ", ver INTEGER NOT NULL DEFAULT 0);";
}

std::string columnName(std::size_t i) {
  std::string name = "f";
  name += std::to_string(i + 1);
  return name;
}

bool isIndexed(const FieldDescription& field) {
  return field.type == FieldType::Integer || field.maxTextLength <= kMaxIndexedWidth;
}

std::optional<Failure> createFile(const std::string& path,
                                  const std::vector<FieldDescription>& fields) {
  // Build the new table beside its final place, then move it there in one rename.
  // Named so that a later start removes it when this run is killed before the rename.
  const std::string temp = files::temporaryPathFor(path);
  removeWithCompanions(temp);

  sqlite3* db = nullptr;
  int rc = sqlite::open(temp, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, &db);
  std::optional<Failure> failure;
  if (rc != SQLITE_OK) {
    failure = engineFailure(db, rc);
  } else {
    failure = writeLayout(db, fields);
  }
  if (sqlite3_close(db) != SQLITE_OK && !failure)
    failure = Failure{StoreError::Io, "close"};
  if (failure) {
    removeWithCompanions(temp);
    return failure;
  }
  // Companions of the file being replaced would be replayed into the new one.
  for (const char* suffix : {"-wal", "-shm", "-journal"})
    removeIfPresent(path + suffix);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    // Taken before the cleanup, whose unlink calls may change errno.
    std::optional<Failure> renameFailure = systemFailure("rename to", path);
    removeWithCompanions(temp);
    return renameFailure;
  }
  // Makes the rename itself durable. When this fails the new file is already in place, and the
  // caller still gets a failure.
  if (!files::syncFolderOf(path))
    return systemFailure("sync directory of", path);
  return std::nullopt;
}

// The checks go in order: application id, version, field list, database objects, record columns.
// fields is assigned at the very end, so after a failure the caller's list is unchanged.
std::optional<Failure> readLayout(sqlite3* db, std::vector<FieldDescription>& fields) {
  int rc = SQLITE_OK;
  std::optional<std::int64_t> appId = pragmaInt(db, "PRAGMA application_id", rc);
  if (!appId) {
    // What errorOf calls Io counts as NotATable at this first read; other kinds are passed on.
    // ours stays false because the id has not been seen.
    Failure f = engineFailure(db, rc);
    if (f.error == StoreError::Io)
      f.error = StoreError::NotATable;
    return f;
  }
  if (*appId != kApplicationId)
    return notATable(LayoutProblem::ForeignId, "application id is not ours");
  const auto ours = [](Failure f) {
    f.ours = true;
    return f;
  };
  std::optional<std::int64_t> version = pragmaInt(db, "PRAGMA user_version", rc);
  if (!version)
    return ours(engineFailure(db, rc));
  if (*version != kLayoutVersion && *version != kLayoutVersionWithoutCounters)
    return ours(notATable(LayoutProblem::UnknownVersion, "unknown layout version"));
  // In a version 1 file a state table, a records_ver index or a ver column is refused.
  const bool counters = *version == kLayoutVersion;

  // Read the field list.
  std::vector<FieldDescription> read;
  {
    sqlite::Statement st(db, "SELECT number, name, type, width FROM fields ORDER BY number");
    if (!st.ok())
      return ours(notATable(LayoutProblem::MissingTables, sqlite3_errmsg(db)));
    while ((rc = st.step()) == SQLITE_ROW) {
      FieldDescription f;
      const std::int64_t type = st.columnInt(2);
      f.name = std::string(st.columnBytes(1));
      // An unknown type number becomes None, which validFieldList refuses below.
      f.type = type == kTypeInteger ? FieldType::Integer
                                    : (type == kTypeText ? FieldType::Text : FieldType::None);
      f.maxTextLength = static_cast<int>(st.columnInt(3));
      // Numbers 1, 2, 4 fail at the third row, where read holds two fields and 3 is expected.
      if (st.columnInt(0) != static_cast<std::int64_t>(read.size() + 1)) {
        return ours(notATable(LayoutProblem::FieldOrder, "fields out of order"));
      }
      read.push_back(std::move(f));
    }
    if (rc != SQLITE_DONE)
      return ours(engineFailure(db, rc));
  }
  // validFieldList stops at an empty name, so the sizes are compared as well: five rows with the
  // third name empty give two valid fields and are refused.
  std::optional<std::vector<FieldDescription>> valid = validFieldList(read);
  if (!valid || valid->size() != read.size())
    return ours(notATable(LayoutProblem::InvalidFields, "invalid field list"));

  // Nothing but our tables and, in files from before the store indexed in memory, indexes on
  // the records (kept up to date by the engine, harmless).
  {
    sqlite::Statement st(db, "SELECT type, name, tbl_name FROM sqlite_schema");
    if (!st.ok())
      return ours(engineFailure(db, sqlite3_errcode(db)));
    bool haveFields = false;
    bool haveRecords = false;
    bool haveState = false;
    while ((rc = st.step()) == SQLITE_ROW) {
      const std::string_view type = st.columnBytes(0);
      const std::string_view name = st.columnBytes(1);
      const std::string_view table = st.columnBytes(2);
      if (type == "table" && name == "fields") {
        haveFields = true;
      } else if (type == "table" && name == "records") {
        haveRecords = true;
      } else if (counters && type == "table" && name == "state") {
        haveState = true;
      } else if (counters && type == "index" && name == "records_ver") {
        // finds the changed rows
      } else if (!(type == "index" && table == "records" && name.starts_with("records_f"))) {
        // Views and triggers land here too. The tables' integer primary keys add no automatic
        // index to the schema.
        return ours(notATable(LayoutProblem::ExtraObject, std::string(name)));
      }
    }
    if (rc != SQLITE_DONE)
      return ours(engineFailure(db, rc));
    if (!haveFields || !haveRecords || (counters && !haveState))
      return ours(notATable(LayoutProblem::MissingTables, "tables missing"));
  }

  // The record columns must be exactly those the field list describes.
  {
    sqlite::Statement st(db, "SELECT name, pk FROM pragma_table_info('records') ORDER BY cid");
    if (!st.ok())
      return ours(engineFailure(db, sqlite3_errcode(db)));
    std::vector<std::string> expected = {"id", "deleted"};
    for (std::size_t i = 0; i < read.size(); ++i)
      expected.push_back(columnName(i));
    if (counters)
      expected.push_back("ver");
    std::size_t n = 0;
    while ((rc = st.step()) == SQLITE_ROW) {
      // The bound is tested first so that an extra column does not read past expected. Column 0,
      // id, has to be the primary key, and no other may be.
      if (n >= expected.size() || st.columnBytes(0) != expected[n] ||
          (st.columnInt(1) != 0) != (n == 0)) {
        return ours(
            notATable(LayoutProblem::ColumnsDiffer, "record columns differ from the fields"));
      }
      ++n;
    }
    if (rc != SQLITE_DONE)
      return ours(engineFailure(db, rc));
    if (n != expected.size())
      return ours(notATable(LayoutProblem::ColumnsDiffer, "record columns differ from the fields"));
  }

  fields = std::move(read);
  return std::nullopt;
}

// A version that cannot be read also gives false, so call it after readLayout has accepted the
// file.
bool hasChangeCounters(sqlite3* db) {
  int rc = SQLITE_OK;
  std::optional<std::int64_t> version = pragmaInt(db, "PRAGMA user_version", rc);
  return version && *version == kLayoutVersion;
}

// ver has to be added before kCountersSql indexes it. Old rows get ver 0, equal to the starting
// seq, and count takes in rows marked deleted. The version is raised in the same transaction, so a
// rollback returns the file to version 1 whole; the caller does that rollback on failure.
std::optional<Failure> addChangeCounters(sqlite3* db) {
  const std::string sql =
      std::string("ALTER TABLE records ADD COLUMN ver INTEGER NOT NULL DEFAULT 0;") + kCountersSql +
      "INSERT INTO state SELECT 0, 0, count(*) FROM records;"
      "PRAGMA user_version=" +
      std::to_string(kLayoutVersion) + ";";
  if (int rc = sqlite::exec(db, sql.c_str()); rc != SQLITE_OK)
    return engineFailure(db, rc);
  return std::nullopt;
}

std::optional<std::vector<FieldDescription>> readFields(const std::string& path, Failure* failure) {
  sqlite3* db = nullptr;
  // A path /data/a b gives file:/data/a%20b?immutable=1; the query is understood because
  // SQLITE_OPEN_URI is set.
  const std::string uri = "file:" + uriPath(path) + "?immutable=1";
  int rc = sqlite::open(uri, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, &db);
  std::optional<Failure> problem;
  std::vector<FieldDescription> fields;
  if (rc != SQLITE_OK)
    problem = engineFailure(db, rc);
  else
    problem = readLayout(db, fields);
  sqlite3_close(db);
  if (problem) {
    if (failure != nullptr)
      *failure = *problem;
    return std::nullopt;
  }
  return fields;
}

// Order counts: the same fields in another order differ. Widths are compared for texts alone, so
// two integer fields with different stored widths are still the same.
bool sameFields(std::span<const FieldDescription> a, std::span<const FieldDescription> b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!namesEqual(a[i].name, b[i].name) || a[i].type != b[i].type)
      return false;
    if (a[i].type == FieldType::Text && a[i].maxTextLength != b[i].maxTextLength)
      return false;
  }
  return true;
}

}  // namespace mirovane::table_file
