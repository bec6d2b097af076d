/*
 * Reads the table files of a data folder in forward passes, and opens or creates them through a
 * table store when something must be written or made. A plain pass goes through openScan, which
 * refuses a file with other fields, and then scanAll, which tells a finished pass from one that
 * stopped early; the reading functions differ mainly in what their callback collects.
 * scanFileTagsInParts instead runs several scanners over one file and falls back to a single one
 * when they cannot all be opened. Failures come back as false, nullopt or null, with a Chinese
 * message in *error.
 */
#include "cli/data_dir.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "library/run_each.h"
#include "library/schema.h"
#include "library/startup.h"
#include "library/store_failure.h"
#include "library/table_reading.h"
#include "library/table_scan.h"
#include "messages/store_messages.h"

namespace mirovane::cli {
namespace {

// stat follows symbolic links, so a link to a folder counts as a folder; a path that cannot be
// examined counts as none.
bool isDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// lstat looks at the entry itself, so a dangling link counts as existing. ensureTables then
// examines it as a table instead of taking the path that creates files.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string failureText(const std::string& what, const table_file::Failure& failure) {
  return errorText(what, failure.error, failure.detail);
}

std::string problemText(const StartupProblem& problem) {
  return "无法打开表文件 " + problem.file + "：" + startupReasonText(problem);
}

// Opens a scan of a table file whose fields must be `expected`, by the rules every opener
// follows (library/startup.h).
std::unique_ptr<TableScanner> openScan(const std::string& path,
                                       std::span<const FieldDescription> expected,
                                       std::string* error, const TableScanner::Slice& slice = {}) {
  StartupProblem problem;
  std::unique_ptr<TableScanner> scan = openTableForReading(path, expected, &problem, slice);
  if (!scan) {
    *error = problemText(problem);
    return nullptr;
  }
  // The readers below fetch columns by number, so a table with another field list has to be
  // refused here, before a record is read.
  if (!table_file::sameFields(scan->fields(), expected)) {
    *error = "表文件 " + path + " 的字段与本程序的表不符";
    return nullptr;
  }
  return scan;
}

// Reads to the end; false with *error when the scan stopped early.
template <typename Each>
bool scanAll(TableScanner& scan, const std::string& path, std::string* error, Each each) {
  // next() returns false both at the end and on an error, so failure() has to be asked after the
  // loop.
  while (scan.next())
    each(scan);
  if (auto failure = scan.failure()) {
    *error = failureText("读取表文件 " + path + " 时出错", *failure);
    return false;
  }
  return true;
}

}  // namespace

std::string defaultDataDir() {
  return programDirectory() + "/" + schema::kDataDir;
}

std::string tagTableFile(const std::string& dataDir) {
  return dataDir + "/" + schema::kTagTableFile;
}

std::string fileTagTableFile(const std::string& dataDir) {
  return dataDir + "/" + schema::kFileTagTableFile;
}

std::string errorText(const std::string& what, StoreError error, const std::string& detail) {
  return what + "：" + storeFailureText({error, detail}, "表");
}

std::string storeFailure(const TableStore& store, const std::string& what) {
  return errorText(what, store.lastError(), store.lastErrorDetail());
}

bool openDataDir(TableStore& store, const std::string& dataDir, std::string* error) {
  if (!isDirectory(dataDir)) {
    *error = "数据目录 " + dataDir + " 不存在";
    return false;
  }
  FieldDescriptionList fields = emptyFieldDescriptionList();
  // The first problem that is neither read-only nor an unsettled move decides the result, and the
  // problems after it in the list are not reported.
  for (const StartupProblem& problem : startupOpenFolder(store, fields, dataDir)) {
    if (problem.reason == StartupReason::ReadOnly ||
        problem.reason == StartupReason::ReadOnlyFolder)
      continue;
    if (problem.reason == StartupReason::UnsettledMove) {
      // Not in the way of the command: named, and settled by hand.
      std::fprintf(stderr, "未处理的移动记录 %s：%s\n", problem.file.c_str(),
                   startupReasonText(problem).c_str());
      continue;
    }
    *error = problem.creating ? "无法创建表文件 " + problem.file + "：" + startupReasonText(problem)
                              : problemText(problem);
    return false;
  }
  return true;
}

bool ensureTables(const std::string& dataDir, std::string* error) {
  if (!isDirectory(dataDir)) {
    *error = "数据目录 " + dataDir + " 不存在";
    return false;
  }
  // With both files present no store is built. If either is missing, the store opening below
  // creates it and also opens the one that exists.
  if (exists(tagTableFile(dataDir)) && exists(fileTagTableFile(dataDir))) {
    // Whatever reads them next, and however, they are looked at by the rules every opener
    // follows first: nothing that is no table of ours is opened or changed.
    for (const auto& [path, fields] :
         {std::pair{tagTableFile(dataDir), schema::tagTableFields()},
          std::pair{fileTagTableFile(dataDir), schema::fileTagTableFields()}}) {
      if (std::optional<StartupProblem> problem = examineTable(path, fields)) {
        *error = problemText(*problem);
        return false;
      }
    }
    return true;
  }
  // This store serves just to create and check the tables; callers go on to use the files, not the
  // store.
  auto store = makeSqliteTableStore();
  return openDataDir(*store, dataDir, error);
}

// A null m_scan selects the values given to the second constructor; otherwise each getter asks the
// scanner for its current record. The column numbers 0, 1 and 2 follow the order of
// schema::fileTagTableFields().
std::int64_t FileTagView::position() const {
  return m_scan ? m_scan->position() : m_position;
}
std::string_view FileTagView::hash() const {
  return m_scan ? m_scan->text(0) : m_fields[0];
}
std::string_view FileTagView::path() const {
  return m_scan ? m_scan->text(1) : m_fields[1];
}
std::string_view FileTagView::tags() const {
  return m_scan ? m_scan->text(2) : m_fields[2];
}

// When this returns false after a read error, each may already have run for many records, so a
// caller has to discard what it gathered.
bool forEachFileTag(const std::string& dataDir, std::string* error,
                    const std::function<void(const FileTagView&)>& each) {
  const std::string path = fileTagTableFile(dataDir);
  auto scan = openScan(path, schema::fileTagTableFields(), error);
  if (!scan)
    return false;
  return scanAll(*scan, path, error, [&each](const TableScanner& s) { each(FileTagView(s)); });
}

std::optional<std::vector<ScanPart>> scanFileTagsInParts(
    const std::string& dataDir, std::string* error,
    const std::function<void(const FileTagView&, ScanPart&)>& each, bool mapFile) {
  const std::string path = fileTagTableFile(dataDir);
  // About one slice per this many bytes of table file, at most one per core.
  constexpr std::int64_t kSliceBytes = 8 << 20;
  struct stat st {};
  // hardware_concurrency() may return 0 when the count is unknown. Raising it to 1 keeps the upper
  // bound of the clamp below from falling under its lower bound, which std::clamp does not allow.
  const std::int64_t cores = std::max(1u, std::thread::hardware_concurrency());
  const int slices = static_cast<int>(std::clamp<std::int64_t>(
      ::stat(path.c_str(), &st) == 0 ? st.st_size / kSliceBytes : 1, 1, cores));

  // The first slice's scanner holds the shared lock while the others open, so that they all
  // see its state. They never wait: a writer queued behind that lock would wait for them in
  // turn. When any of them cannot open, one scanner does the whole table.
  std::vector<std::unique_ptr<TableScanner>> scanners;
  // A 20 MiB file gives 20 / 8 = 2 slices if there are two cores, while one under 16 MiB gives one
  // and skips this block. A failed stat also gives one, and the opening below then reports why.
  if (slices > 1) {
    table_file::Failure failure;
    // A failure here is not final, so its text is dropped; the single scanner opened below reports
    // its own.
    std::string ignored;
    auto first = openScan(path, schema::fileTagTableFields(), &ignored,
                          TableScanner::Slice{0, slices, 2000, mapFile});
    // With a rollback journal a reader's shared lock keeps writers from committing. In write-ahead
    // mode they could commit between two openings, and the slices might then see different states.
    if (first && first->isRollbackJournal()) {
      scanners.push_back(std::move(first));
      for (int k = 1; k < slices && !scanners.empty(); ++k) {
        auto scanner =
            TableScanner::open(path, &failure, TableScanner::Slice{k, slices, 0, mapFile});
        // These scanners do not pass through openScan, so the field check is repeated. One failure
        // clears the list, which also ends the loop.
        if (scanner && table_file::sameFields(scanner->fields(), schema::fileTagTableFields()))
          scanners.push_back(std::move(scanner));
        else
          scanners.clear();
      }
    }
  }
  if (scanners.empty()) {
    auto whole = openScan(path, schema::fileTagTableFields(), error);
    if (!whole)
      return std::nullopt;
    scanners.push_back(std::move(whole));
  }

  // Sized by the scanners really opened, before the threads start. Each call of work touches just
  // its own index, so no lock is needed.
  std::vector<ScanPart> parts(scanners.size());
  std::vector<std::optional<table_file::Failure>> failures(scanners.size());
  auto work = [&](std::size_t k) {
    while (scanners[k]->next())
      each(FileTagView(*scanners[k]), parts[k]);
    failures[k] = scanners[k]->failure();
    // Dropped as soon as its range is done, after failure() has been read from it.
    scanners[k].reset();
  };
  runEach(scanners.size(), work);
  // One failed range voids the whole result, since the parts would otherwise have a gap in the
  // middle.
  for (const auto& failure : failures) {
    if (failure) {
      *error = failureText("读取表文件 " + path + " 时出错", *failure);
      return std::nullopt;
    }
  }
  return parts;
}

std::optional<std::vector<StoredRecord>> scanFileTags(const std::string& dataDir,
                                                      std::string* error) {
  std::vector<StoredRecord> records;
  if (!forEachFileTag(dataDir, error, [&records](const FileTagView& r) {
        // The texts are copied because the views end when the scan moves on.
        records.push_back(
            {r.position(), std::string(r.hash()), std::string(r.path()), std::string(r.tags())});
      }))
    return std::nullopt;
  return records;
}

std::optional<std::vector<TagEntry>> scanTagTree(const std::string& dataDir, std::string* error) {
  const std::string path = tagTableFile(dataDir);
  auto scan = openScan(path, schema::tagTableFields(), error);
  if (!scan)
    return std::nullopt;
  std::vector<TagRecord> records;
  if (!scanAll(*scan, path, error, [&records](const TableScanner& s) {
        records.push_back({s.integer(0), std::string(s.text(2))});
      }))
    return std::nullopt;
  return buildTagTree(records);
}

std::optional<std::pair<std::int64_t, std::int64_t>> countRecords(const std::string& dataDir,
                                                                  std::string* error) {
  // The two tables are counted one after the other, so the numbers need not belong to one moment.
  std::int64_t counts[2] = {0, 0};
  const std::string tagPath = tagTableFile(dataDir);
  const std::string fileTagPath = fileTagTableFile(dataDir);
  auto tags = openScan(tagPath, schema::tagTableFields(), error);
  if (!tags || !scanAll(*tags, tagPath, error, [&](const TableScanner&) { ++counts[0]; }))
    return std::nullopt;
  // Closes the tag table before the other is opened, so the two are not held together.
  tags.reset();
  auto fileTags = openScan(fileTagPath, schema::fileTagTableFields(), error);
  if (!fileTags ||
      !scanAll(*fileTags, fileTagPath, error, [&](const TableScanner&) { ++counts[1]; }))
    return std::nullopt;
  return std::make_pair(counts[0], counts[1]);
}

}  // namespace mirovane::cli
