#include "library/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/file_ops.h"
#include "files/move_journal.h"
#include "library/schema.h"
#include "library/store_failure.h"
#include "library/table_file.h"

namespace mirovane {
namespace {

// What stands where a table file should be.
enum class Place { Nothing, Table, Blocked };

struct Examined {
  Place place = Place::Nothing;
  StartupReason reason = StartupReason::StoreFailure;
  std::string detail;
};

// Why a link leads nowhere, in Chinese where the cause is a common one.
std::string linkProblem(int error) {
  switch (error) {
    case ENOENT:
      return "链接的目标不存在，可能在未挂载的磁盘上";
    case ELOOP:
      return "链接绕成了循环";
    case EACCES:
      return "无权限到达链接的目标";
    default:
      return std::strerror(error);
  }
}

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
      return {Place::Blocked, StartupReason::BrokenLink, linkProblem(errno)};
  }
  if (!S_ISREG(st.st_mode))
    return {Place::Blocked, StartupReason::NotRegularFile, {}};
  if (::access(path.c_str(), R_OK) != 0)
    return {Place::Blocked, StartupReason::NoPermission, std::strerror(errno)};
  return {Place::Table, StartupReason::StoreFailure, {}};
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
  if (examined.place == Place::Blocked)
    return StartupProblem{path, false, StoreError::Io, examined.detail, examined.reason};
  if (examined.place == Place::Nothing)
    return StartupProblem{path, false, StoreError::Io, "", StartupReason::Missing};
  // An interrupted commit of ours is finished by the engine before anything reads the file.
  if (std::optional<table_file::Failure> failure = table_file::settleJournal(path))
    return StartupProblem{path, false, failure->error, failure->detail};
  // Then the file is examined read-only: a file that is not a table of ours, or whose fields
  // are not those the program works with, is refused without a byte of it changed.
  table_file::Failure failure;
  const std::optional<std::vector<FieldDescription>> found = table_file::readFields(path, &failure);
  if (found && !table_file::sameFields(*found, expected))
    return StartupProblem{path, false, StoreError::NotATable, "unexpected fields",
                          StartupReason::Foreign};
  // One of ours whose commits still lie in a write-ahead log reads whole only once the engine
  // has taken them in: the store's own open does that and checks the file again.
  if (!found && !(failure.ours && hasCompanion(path))) {
    // A file marked as ours that does not read as a table is damaged rather than foreign.
    const StartupReason reason = failure.error == StoreError::NotATable && !failure.ours
                                     ? StartupReason::Foreign
                                     : StartupReason::StoreFailure;
    return StartupProblem{path, false, failure.error, failure.detail, reason};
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
    *problem = StartupProblem{path, false, failure.error, failure.detail};
  return scan;
}

std::string startupReasonText(const StartupProblem& p) {
  std::string reason;
  switch (p.reason) {
    case StartupReason::NotRegularFile:
      reason = "不是普通文件（可能是管道、设备、套接字或文件夹），未打开";
      break;
    case StartupReason::BrokenLink:
      reason = "是无法到达目标的符号链接，已保留原样";
      break;
    case StartupReason::NoPermission:
      reason = p.creating ? "无权限在 data 文件夹中创建文件" : "无权限读取该文件";
      break;
    case StartupReason::ReadOnly:
      reason = "文件只读，数据表只能查看，修改无法保存";
      break;
    case StartupReason::ReadOnlyFolder:
      reason = "data 文件夹只读，数据表只能查看，修改无法保存";
      break;
    case StartupReason::Foreign:
      reason = "文件不是本程序的数据表，未作任何改动";
      break;
    case StartupReason::Missing:
      reason = "文件不存在";
      break;
    case StartupReason::StoreFailure:
      return storeFailureText({p.error, p.detail}, "");
    case StartupReason::UnsettledMove:
      switch (p.moveReason) {
        case files::UnsettledReason::UnsafePath:
          reason = "其中的路径不完整、含“..”或经过符号链接";
          break;
        case files::UnsettledReason::NotOurTemporary:
          reason = "其中的临时文件不是本程序所建";
          break;
        case files::UnsettledReason::ContentDiffers:
          reason = "原文件与目标位置的文件内容不同";
          break;
        case files::UnsettledReason::TableFile:
          reason = "其中的文件是本程序正在使用的数据表";
          break;
      }
      reason += "，未作任何改动";
      break;
  }
  if (!p.detail.empty())
    reason += "（" + p.detail + "）";
  return reason;
}

BackgroundLoading programBackgroundLoading() {
  return {.enabled = true, .minFileBytes = 4 << 20, .beforeLoad = {}};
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
  if (!store.selectTable(schema::kFileTagTable))
    return false;
  store.goToFirstRecord();
  if (!store.findRecord({schema::kPathField, std::string(wrongPath)}))
    return true;
  return store.replaceField(schema::kPathField, std::string(rightPath));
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
