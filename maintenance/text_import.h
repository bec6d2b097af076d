// Import of a text export back into its table: the whole file is read and checked against the
// table's fields first, then applied in one transaction (the tag table is replaced, the
// file-tag table merged by hash). Not thread-safe: uses the store's current table.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/table_store.h"

namespace mirovane::maintenance {

enum class ImportFault {
  None,
  NoSuchTable,      // the table is not open, or lacks a field the import needs
  Missing,          // there is no such file
  CannotRead,       // the file exists but cannot be read
  WrongHeader,      // line 1 is not the table's field names in order
  WrongFieldCount,  // a record line has more or fewer fields than the table
  NotAnInteger,     // an integer field holds something else or is out of 32-bit range
  NotGbk,           // a text is not valid GBK
  BadQuoting,       // a quote inside an unquoted field, text after a closing quote, no close
  BadLineEnd,       // a CR or LF that is not part of a CR LF, or a last line without one
};

struct ImportError {
  ImportFault fault = ImportFault::None;
  std::int64_t line = 0;  // 1-based line of the file where the faulty record begins; 0: none
  int field = 0;          // 1-based field number where it applies
  int expected = 0;       // WrongFieldCount: the table's field count
  int actual = 0;         // WrongFieldCount: the line's field count
  std::string detail;     // system message (UTF-8) for Missing and CannotRead
};

// The records of a checked file, ready to be added in file order. Texts are the decoded
// field bytes (quotes removed); integers are parsed.
class ImportedTable {
 public:
  std::size_t recordCount() const { return m_types.empty() ? 0 : m_cells.size() / m_types.size(); }
  int fieldCount() const { return static_cast<int>(m_types.size()); }
  // REQUIRES: record < recordCount(), 0 <= field < fieldCount().
  FieldValue value(std::size_t record, int field) const;
  std::string_view text(std::size_t record, int field) const;
  // The values of one record in field order, reusing the storage already in values.
  void record(std::size_t record, std::vector<FieldValue>& values) const;

 private:
  friend struct ImportParser;
  // Invariant: cells hold fieldCount() entries per record. A text cell is a slice of m_bytes;
  // an integer cell keeps its value in `offset` (as the low 32 bits) and length 0.
  struct Cell {
    std::uint64_t offset;
    std::uint32_t length;
  };
  std::string m_bytes;  // the file, with quoted fields decoded in place
  std::vector<FieldType> m_types;
  std::vector<Cell> m_cells;
};

struct ParsedImport {
  std::optional<ImportedTable> table;  // set exactly when error.fault is None
  ImportError error;
};

// The field list of the named table, which becomes the current table; nullopt when the table
// is not open.
std::optional<std::vector<FieldDescription>> tableFields(TableStore& store,
                                                         std::string_view tableName);

// Checks a whole file's bytes against the fields and decodes them; the first fault found wins.
ParsedImport parseExport(std::string bytes, std::span<const FieldDescription> fields);
// Reads the file at path (UTF-8) and parses it.
ParsedImport readExportFile(const std::string& path, std::span<const FieldDescription> fields);

// Store failures while applying a checked file; the table is as it was before.
struct ApplyError {
  StoreError error = StoreError::None;
  std::string detail;  // the store's detail (UTF-8)
};

// Replaces every record of the named table with the table's records in one transaction.
// REQUIRES: table was parsed against this table's fields.
std::optional<ApplyError> replaceTable(TableStore& store, std::string_view tableName,
                                       const ImportedTable& table);

struct MergeCounts {
  std::int64_t added = 0;
  std::int64_t updated = 0;
  std::int64_t skipped = 0;  // lines with an empty hash
};

struct MergeResult {
  MergeCounts counts;
  std::optional<ApplyError> error;  // set: nothing was changed and counts are meaningless
};

// Merges imported file-tag records into the file-tag table in one transaction: every record
// whose hash equals an imported hash gets the imported tag string; an imported hash not yet in
// the table is appended with its path and tag string; an empty hash is skipped.
// REQUIRES: table was parsed against the file-tag table's fields.
MergeResult mergeFileTags(TableStore& store, const ImportedTable& table);

}  // namespace mirovane::maintenance
