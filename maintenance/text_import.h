// Import of a text export back into its table, free of Qt (the window and the command-line tool
// share it). Two steps: check all of the file (encoding, line structure, fields, the tag tree's
// shape, the fingerprints), then write it in one transaction: the tag table is replaced, the
// file-tag table merged. A file given by its path is read a segment at a time in both steps,
// so that the memory an import needs does not grow with the file. A refused or cancelled
// import changes nothing. Not thread-safe: the store is used from one thread.
//
// Typical use (the command-line tool):
//   ImportOutcome out = importFromPath(store, ImportTarget::FileTags, path, progress);
//   if (out.error.fault != ImportFault::None) ... describeImportError(out.error, fields) ...
// The window checks first (readAndCheck), asks the user, then calls applyImport.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/table_file_writer.h"
#include "library/table_store.h"
#include "maintenance/file_segments.h"
#include "maintenance/import_records.h"
#include "maintenance/plain_format.h"

namespace mirovane::maintenance {

// Files larger than this are refused unread; a real export is a small fraction of it.
inline constexpr std::uint64_t kImportSizeLimit = std::uint64_t{2} << 30;

// A checked file. From checkImport its records are held (records); from readAndCheck the file
// was read a segment at a time and nothing of it is held but what tells how to read it again
// (applyImport does, and refuses it as FileChanged when it is not as it was).
struct CheckedImport {
  std::optional<ImportRecords> records;  // checkImport: set exactly when error.fault is None
  ImportError error;
  std::optional<PlainCounts> plain;   // set when the file was read as written without quoting
  std::uint64_t count = 0;            // readAndCheck: the records of the file
  std::vector<std::string> tagTexts;  // readAndCheck, tag table: the records' 标签内容 (GBK)
  // readAndCheck: how the file is read again.
  std::string path;
  FileIdentity identity;
  bool utf8 = false;
  bool plainForm = false;
  std::vector<std::string> treeTags;

  std::uint64_t recordCount() const { return records ? records->recordCount() : count; }
};

// The fields of the target's table, which becomes the current table; nullopt when it is not
// open or its fields are not the program's (names, types, widths as in library/schema.h).
std::optional<std::vector<FieldDescription>> importFields(TableStore& store, ImportTarget target);

// Reads the whole file: regular files only, at most kImportSizeLimit bytes, never blocking on
// a FIFO or device. On failure *error is set and the result is empty.
std::string readImportFile(const std::string& path, const ImportProgress& progress,
                           ImportError* error);

// Checks a whole file's bytes and decodes them; the first fault in file order wins, except
// that zero bytes and encoding faults are found before anything that depends on them.
// Accepted: CR LF, LF or mixed line ends, no line end at the very end, empty lines at the end,
// a UTF-8 byte-order mark, UTF-8 text whose characters all have a GBK form. A file written
// without quoting is read by its tables' layout (plain_format.h; file-tag lines split against
// treeTags, the tag texts of the tree).
// REQUIRES: fields are importFields() of the target.
CheckedImport checkImport(std::string bytes, ImportTarget target,
                          std::span<const FieldDescription> fields,
                          const ImportProgress& progress = {},
                          std::span<const std::string> treeTags = {});
// The check of checkImport over the file at path (opened as readImportFile does), read a
// segment at a time so that its memory does not grow with the file: the same faults, the same
// records. The result holds no records; applyImport reads the file again.
CheckedImport readAndCheck(const std::string& path, ImportTarget target,
                           std::span<const FieldDescription> fields,
                           const ImportProgress& progress = {},
                           std::span<const std::string> treeTags = {});

struct ImportCounts {
  std::int64_t records = 0;    // records in the file
  std::int64_t added = 0;      // records appended to the table
  std::int64_t updated = 0;    // file-tag table records whose tag string was changed
  std::int64_t unchanged = 0;  // file-tag table records that matched and already had it
};

struct ApplyResult {
  ImportCounts counts;
  ImportError error;  // Cancelled or StoreFailed: the table is as it was before
};

// Writes checked records in one transaction.
// Tags: the tag table then holds exactly the records (added = records).
// FileTags: matched against the table as it was before the import, by hash, or for an empty
// hash by path among the records with an empty hash. Every table record that matches a file
// record gets the tag string of the last file record with its key (updated counts those table
// records it changed, unchanged those that had it already); every file record whose key matches
// nothing is appended in file order, duplicates included (added), so importing into an empty table
// restores the file exactly. REQUIRES: records came from checkImport for this target against this
// table's fields.
ApplyResult applyImport(TableStore& store, ImportTarget target, const ImportRecords& records,
                        const ImportProgress& progress = {});
// The same, taking the records over: their memory is given back before the commit, which
// lowers the peak of a large import by the size of the file. Afterwards records is empty.
ApplyResult applyImport(TableStore& store, ImportTarget target, ImportRecords&& records,
                        const ImportProgress& progress = {});

// The file-tag records whose tag strings use tags that a new tag tree would no longer hold.
struct LostTags {
  std::int64_t records = 0;           // records with at least one such tag
  std::vector<std::string> examples;  // a few of those tags (GBK), in table order, no repeats
};

// What a tag import whose records have these 标签内容 (CheckedImport::tagTexts) would leave
// untickable: every file-tag record whose tag string is not made of them. Makes the file-tag
// table current (the tag table's records are not read). Empty when the table is not open.
LostTags tagsLostBy(TableStore& store, std::span<const std::string> texts,
                    std::size_t examples = 3);

// Writes a file checked by readAndCheck, reading it again a segment at a time, as applyImport
// writes records; a file that no longer reads as it did is refused (FileChanged) with the
// table as it was. Memory beyond the store's own stays small: for the file-tag table an index
// of the table's keys (48 bytes a record) and a segment of the file.
ApplyResult applyImport(TableStore& store, ImportTarget target, const CheckedImport& checked,
                        const ImportProgress& progress = {});

// The table an import writes into, as much of it as the import needs: one transaction, a
// clear, one walk over the records (file-tag table: hash, path, tags), an append, and a write
// of the tag string at a position the walk gave. Over the store (above) or over the table
// file alone (fileImportTable), which holds none of the table's records in memory.
using FileTagVisit = std::function<bool(std::int64_t position, std::string_view hash,
                                        std::string_view path, std::string_view tags)>;
class ImportTable {
 public:
  virtual ~ImportTable() = default;
  virtual bool begin() = 0;
  // False when the commit failed; the table is then as it was before begin.
  virtual bool commit() = 0;
  virtual void rollback() = 0;
  virtual bool clear() = 0;
  // each gets every record in table order (views valid during the call) until it returns
  // false. REQUIRES: at most once per transaction, before clear or addRecord.
  virtual bool forEachFileTag(const FileTagVisit& each) = 0;
  virtual bool addRecord(std::span<const FieldValue> values) = 0;
  virtual bool writeTags(std::int64_t position, std::string_view tags) = 0;
  // The engine's or system's words on the last failure (UTF-8), may be empty.
  virtual std::string failureDetail() const = 0;
};

// The import's table over a writer of the table file. REQUIRES: writer outlives it.
std::unique_ptr<ImportTable> fileImportTable(TableFileWriter& writer);

// applyImport into an import table whose fields are fields (the target's, as importFields
// gives them): the same records, the same counts, the same refusals.
ApplyResult applyImport(ImportTable& table, ImportTarget target,
                        std::span<const FieldDescription> fields, const CheckedImport& checked,
                        const ImportProgress& progress = {});

struct ImportOutcome {
  ImportCounts counts;
  ImportError error;
  std::optional<PlainCounts> plain;  // as CheckedImport::plain
};

// importFields, readAndCheck and applyImport in one call; file-tag lines written without
// quoting are split against the tag table's texts.
ImportOutcome importFromPath(TableStore& store, ImportTarget target, const std::string& path,
                             const ImportProgress& progress = {});

// A one-line Chinese description (UTF-8) of a refusal, without the file name: for a line
// fault "第 N 行：…". fields are those the file was checked against (may be empty for faults
// found before they are known).
std::string describeImportError(const ImportError& error, std::span<const FieldDescription> fields);

}  // namespace mirovane::maintenance
