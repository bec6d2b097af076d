// The two tables of a data folder for the command-line tool. Commands that write open them
// in a table store by the window's own start-up opening (missing tables created, moves a killed
// run left pending settled); commands that only read take one pass over the table files
// without the store, so a large table costs no in-memory mirror.
// Not thread-safe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/repair.h"
#include "library/table_scan.h"
#include "library/table_store.h"
#include "tags/tag_tree_reader.h"

namespace mirovane::cli {

// <program dir>/data for the running executable.
std::string defaultDataDir();

std::string tagTableFile(const std::string& dataDir);
std::string fileTagTableFile(const std::string& dataDir);

// Opens both tables of dataDir in the store as the window's start-up does. False with *error
// (UTF-8, Chinese) when the folder does not exist or a table cannot be opened; a table opened
// for reading only is no error here (a write then fails and says so).
bool openDataDir(TableStore& store, const std::string& dataDir, std::string* error);

// Makes sure both table files exist, creating what is missing as the window's first start
// does, and that both may be opened by the rules every opener follows (library/startup.h).
// False with *error as above.
bool ensureTables(const std::string& dataDir, std::string* error);

// One file-tag record during a scan; each field is read only when asked for, and its view is
// valid until the scan moves on. position() is the record's table position in forEachFileTag
// and its position within its part in scanFileTagsInParts.
class FileTagView {
 public:
  explicit FileTagView(const TableScanner& scan) : m_scan(&scan) {}
  // A record read through a table store (a server library) rather than from the table file.
  FileTagView(std::int64_t position, std::string_view hash, std::string_view path,
              std::string_view tags)
      : m_position(position), m_fields{hash, path, tags} {}
  std::int64_t position() const;
  std::string_view hash() const;
  std::string_view path() const;
  std::string_view tags() const;

 private:
  const TableScanner* m_scan = nullptr;
  std::int64_t m_position = 0;
  std::string_view m_fields[3];
};

// Calls each for every file-tag record in table order, in one pass. False with *error when the
// table cannot be read to its end.
bool forEachFileTag(const std::string& dataDir, std::string* error,
                    const std::function<void(const FileTagView&)>& each);
// What the calls for one range of records made: text and a count, for the caller to join.
struct ScanPart {
  std::string text;
  std::int64_t count = 0;
};

// Visits every file-tag record as forEachFileTag does, but a large table is split into ranges
// scanned on several threads at once, all in one state of the file. Each range's calls get
// that range's part; the parts come back in table order. each must allow calls from several
// threads at once (for different parts). nullopt with *error on failure.
// mapFile false reads a large table through small page caches instead of a mapping, so that
// the memory used stays small however large the table is.
std::optional<std::vector<ScanPart>> scanFileTagsInParts(
    const std::string& dataDir, std::string* error,
    const std::function<void(const FileTagView&, ScanPart&)>& each, bool mapFile = true);

// Every file-tag record in table order, read in one pass; nullopt with *error on failure.
std::optional<std::vector<StoredRecord>> scanFileTags(const std::string& dataDir,
                                                      std::string* error);
// The tag tree, read in one pass; nullopt with *error on failure.
std::optional<std::vector<TagEntry>> scanTagTree(const std::string& dataDir, std::string* error);
// The record counts of the tag table and the file-tag table.
std::optional<std::pair<std::int64_t, std::int64_t>> countRecords(const std::string& dataDir,
                                                                  std::string* error);

// A failure as a message: what failed plus why.
std::string errorText(const std::string& what, StoreError error, const std::string& detail);
std::string storeFailure(const TableStore& store, const std::string& what);

}  // namespace mirovane::cli
