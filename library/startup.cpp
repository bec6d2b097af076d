#include "library/startup.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/file_ops.h"
#include "files/move_journal.h"
#include "library/file_tag_records.h"
#include "library/schema.h"
#include "library/sqlite_handle.h"
#include "library/table_file.h"
#include "library/table_reading.h"

namespace mirovane {
namespace {

// What stands where a table file should be.
enum class Place { Nothing, Table, Blocked };

struct Examined {
  Place place = Place::Nothing;
  StartupReason reason = StartupReason::StoreFailure;
  std::string detail;
  int linkError = 0;
};

// Looks at path without opening it: only a regular file (directly or through a link) is ever
// handed to the engine, and only a path where nothing at all exists gets a new table.
Examined examine(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return {};  // nothing there; creating it says why it cannot be
    return {Place::Blocked,
            errno == EACCES ? StartupReason::NoPermission : StartupReason::StoreFailure,
            std::strerror(errno)};
  }
  if (S_ISLNK(st.st_mode)) {
    if (::stat(path.c_str(), &st) != 0)
      return {Place::Blocked, StartupReason::BrokenLink, std::strerror(errno), errno};
  }
  if (!S_ISREG(st.st_mode))
    return {Place::Blocked, StartupReason::NotRegularFile, {}};
  if (::access(path.c_str(), R_OK) != 0)
    return {Place::Blocked, StartupReason::NoPermission, std::strerror(errno)};
  return {Place::Table, StartupReason::StoreFailure, {}};
}

StartupProblem problemOf(const std::string& path, const table_file::Failure& failure,
                         StartupReason reason) {
  StartupProblem problem{path, false, failure.error, failure.detail, reason};
  problem.layout = failure.layout;
  return problem;
}

bool hasCompanion(const std::string& path) {
  for (const char* suffix : {"-wal", "-journal"}) {
    if (files::entryKind(path + suffix) != files::EntryKind::Missing)
      return true;
  }
  return false;
}

bool writable(const std::string& path) {
  return ::access(path.c_str(), W_OK) == 0;
}

// Opens the table at path in the store once examineTable let it through.
void openChecked(TableStore& store, const std::string& path, const std::string& dataDir,
                 const FieldDescriptionList& expected, std::vector<StartupProblem>& problems) {
  if (std::optional<StartupProblem> problem = examineTable(path, expected)) {
    problems.push_back(std::move(*problem));
    return;
  }
  if (!store.openTable(path)) {
    problems.push_back({path, false, store.lastError(), store.lastErrorDetail()});
    return;
  }
  if (!writable(path) || !writable(dataDir)) {
    problems.push_back({path, false, StoreError::None, "",
                        writable(path) ? StartupReason::ReadOnlyFolder : StartupReason::ReadOnly});
  }
}

void create(TableStore& store, const std::string& path, const FieldDescriptionList& fields,
            const std::string& dataDir, std::vector<StartupProblem>& problems) {
  if (!store.createTable(path, fields)) {
    StartupProblem problem{path, true, store.lastError(), store.lastErrorDetail()};
    if (files::entryKind(dataDir) == files::EntryKind::Directory && !writable(dataDir))
      problem.reason = StartupReason::NoPermission;
    problems.push_back(std::move(problem));
  }
}

void openOrCreate(TableStore& store, const std::string& path, const std::string& dataDir,
                  FieldDescriptionList& fields, const FieldDescriptionList& expected,
                  bool makeDataDir, std::vector<StartupProblem>& problems) {
  const Examined examined = examine(path);
  if (examined.place == Place::Blocked) {
    problems.push_back({path, false, StoreError::Io, examined.detail, examined.reason});
    return;
  }
  if (examined.place == Place::Nothing) {
    fields = expected;
    if (makeDataDir)
      ::mkdir(dataDir.c_str(), 0777);  // fails harmlessly when the directory is already there
    create(store, path, fields, dataDir, problems);
  }
  openChecked(store, path, dataDir, expected, problems);
}

}  // namespace

std::optional<StartupProblem> examineTable(const std::string& path,
                                           std::span<const FieldDescription> expected) {
  const Examined examined = examine(path);
  if (examined.place == Place::Blocked) {
    StartupProblem problem{path, false, StoreError::Io, examined.detail, examined.reason};
    problem.linkError = examined.linkError;
    return problem;
  }
  if (examined.place == Place::Nothing)
    return StartupProblem{path, false, StoreError::Io, "", StartupReason::Missing};
  // An interrupted commit of ours is finished by the engine before anything reads the file.
  if (std::optional<table_file::Failure> failure = table_file::settleJournal(path))
    return problemOf(path, *failure, StartupReason::StoreFailure);
  // Then the file is examined read-only: a file that is not a table of ours, or whose fields
  // are not those the program works with, is refused without a byte of it changed.
  table_file::Failure failure;
  const std::optional<std::vector<FieldDescription>> found = table_file::readFields(path, &failure);
  if (found && !table_file::sameFields(*found, expected)) {
    StartupProblem problem{path, false, StoreError::NotATable, "", StartupReason::Foreign};
    problem.layout = LayoutProblem::FieldsDiffer;
    return problem;
  }
  // One of ours whose commits still lie in a write-ahead log reads whole only once the engine
  // has taken them in: the store's own open does that and checks the file again.
  if (!found && !(failure.ours && hasCompanion(path))) {
    // A file marked as ours that does not read as a table is damaged rather than foreign.
    const StartupReason reason = failure.error == StoreError::NotATable && !failure.ours
                                     ? StartupReason::Foreign
                                     : StartupReason::StoreFailure;
    return problemOf(path, failure, reason);
  }
  return std::nullopt;
}

std::unique_ptr<TableScanner> openTableForReading(const std::string& path,
                                                  std::span<const FieldDescription> expected,
                                                  StartupProblem* problem,
                                                  const TableScanner::Slice& slice) {
  if (std::optional<StartupProblem> found = examineTable(path, expected)) {
    *problem = std::move(*found);
    return nullptr;
  }
  table_file::Failure failure;
  std::unique_ptr<TableScanner> scan = TableScanner::open(path, &failure, slice);
  if (!scan)
    *problem = problemOf(path, failure, StartupReason::StoreFailure);
  return scan;
}

std::optional<std::int64_t> keptRecordCount(const std::string& path,
                                            std::span<const FieldDescription> expected) {
  if (examineTable(path, expected))
    return std::nullopt;
  sqlite3* db = nullptr;
  std::optional<std::int64_t> count;
  if (sqlite::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, &db) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 2000);
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count FROM state", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
      count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
  }
  sqlite3_close_v2(db);
  return count;
}

BackgroundLoading programBackgroundLoading() {
  return {.enabled = true, .minFileBytes = 4 << 20, .beforeLoadForTesting = {}};
}

FieldDescriptionList emptyFieldDescriptionList() {
  return {FieldDescription{}, FieldDescription{}, FieldDescription{}};
}

std::string tagTablePath(const std::string& programDir) {
  return programDir + "/" + schema::kDataDir + "/" + schema::kTagTableFile;
}

std::string fileTagTablePath(const std::string& programDir) {
  return programDir + "/" + schema::kDataDir + "/" + schema::kFileTagTableFile;
}

bool pointFileTagRecordAt(TableStore& store, std::string_view wrongPath,
                          std::string_view rightPath) {
  return store.selectTable(schema::kFileTagTable) &&
         file_tag_records::repointPath(store, wrongPath, rightPath) !=
             file_tag_records::Change::Failed;
}

std::vector<StartupProblem> startupOpen(TableStore& store, FieldDescriptionList& fields,
                                        const std::string& programDir) {
  return startupOpenFolder(store, fields, programDir + "/" + schema::kDataDir);
}

std::vector<StartupProblem> startupOpenFolder(TableStore& store, FieldDescriptionList& fields,
                                              const std::string& dataDir) {
  std::vector<StartupProblem> problems;
  FieldDescriptionList expected = schema::tagTableFields();
  openOrCreate(store, dataDir + "/" + schema::kTagTableFile, dataDir, fields, expected, true,
               problems);
  expected = schema::fileTagTableFields();
  openOrCreate(store, dataDir + "/" + schema::kFileTagTableFile, dataDir, fields, expected, false,
               problems);

  files::setMoveJournalFolder(dataDir);
  const files::MoveRecovery recovery =
      files::recoverPendingMoves(dataDir, [&store](std::string_view wrong, std::string_view right) {
        return pointFileTagRecordAt(store, wrong, right);
      });
  for (const files::UnsettledMove& move : recovery.leftAlone) {
    StartupProblem problem{move.entry, false, StoreError::None, "", StartupReason::UnsettledMove};
    problem.moveReason = move.reason;
    problems.push_back(std::move(problem));
  }
  files::removeStaleTemporaries(dataDir);
  store.selectTable(schema::kFileTagTable);
  return problems;
}

std::string programDirectory() {
  std::string buffer(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size())
    return ".";
  buffer.resize(static_cast<std::size_t>(n));
  const std::size_t slash = buffer.rfind('/');
  if (slash == std::string::npos)
    return ".";
  return buffer.substr(0, slash);  // "" for a program in "/": data then lies at "/data"
}

}  // namespace mirovane
