// What an import works on, shared by the file's readers and the import that uses them: the
// target table, the faults and their place, progress, and the records read from a file.
// Not thread-safe on one records object; the rest are plain values.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "library/table_store.h"

namespace mirovane::maintenance {

enum class ImportTarget { Tags, FileTags };

// "taglist" or "filetag".
const char* tableNameOf(ImportTarget target);

enum class ImportFault {
  None,
  NoSuchTable,      // the table is not open or does not have the program's fields
  Missing,          // no file at the path
  NotRegularFile,   // a folder, FIFO, device or socket (also through a link)
  TooLarge,         // larger than kImportSizeLimit
  CannotRead,       // open or read failed (detail holds the system message)
  NulByte,          // a zero byte (line, column)
  NotUtf8,          // a file marked as UTF-8 by its byte-order mark holds other bytes
  NoGbkForm,        // a UTF-8 character without a GBK form (line, detail = the character)
  NotGbk,           // bytes that are not GBK (line, column, field when inside a record)
  BadLineEnd,       // a CR that is not followed by LF (line, column)
  EmptyLine,        // an empty line before the last record (line)
  StrayLine,        // a line written without quoting that cannot begin a record and does not
                    // fit the value before it (line; expected = the JoinRefusal)
  BadQuoting,       // a quote inside an unquoted field, text after a closing quote, no close
  WrongHeader,      // line 1 is not the table's field names in order
  WrongFieldCount,  // expected, actual
  NotAnInteger,     // an integer field holds something else (field)
  OutOfRange,       // an integer field holds a number outside 32 bits (field)
  TooLong,          // a text longer than its field (field, actual = bytes, expected = width)
  BadHash,          // hash neither empty nor 32 lowercase hexadecimal digits
  NotATagString,    // a tag string shorter than its field that does not end in "+" (field)
  BadOwnId,         // 本ID of record k is not k (actual = the 本ID, expected = k)
  BadParentId,      // 父ID neither -1 nor an earlier 本ID (actual = the 父ID)
  FileChanged,      // the file changed between the check and the writing; nothing changed
  Cancelled,        // the progress callback asked to stop; nothing changed
  StoreFailed,      // the table store failed while writing; the table is as before (detail)
};

struct ImportError {
  ImportFault fault = ImportFault::None;
  std::int64_t line = 0;    // 1-based line of the file (where the record begins); 0: none
  std::int64_t column = 0;  // 1-based byte in that line; 0: none
  int field = 0;            // 1-based field number; 0: none
  std::int64_t expected = 0;
  std::int64_t actual = 0;
  std::string detail;  // UTF-8: the system or store message, or the offending character
};

// Phases of an import, in order, for a progress display.
enum class ImportStage { Reading, Checking, Writing };
// Told now and then how far a stage is (done of total, in a unit of the stage's choosing).
// Returning false cancels: the import stops as soon as it can and changes nothing.
// An empty function never cancels.
using ImportProgress =
    std::function<bool(ImportStage stage, std::uint64_t done, std::uint64_t total)>;

// Records of a file in file order, with texts as GBK bytes. A format reader fills them with
// text cells only (the header line is record 0); the check then turns integer fields into
// numbers, makes doubled quotes single and drops the header (finish()).
class ImportRecords {
 public:
  ImportRecords() = default;
  ImportRecords(std::string bytes, std::vector<FieldType> types)
      : m_bytes(std::move(bytes)), m_types(std::move(types)) {}

  std::size_t recordCount() const { return m_lines.size() - m_first; }
  int fieldCount() const { return static_cast<int>(m_types.size()); }
  FieldType type(int field) const { return m_types[static_cast<std::size_t>(field)]; }
  // 1-based line of the file where the record begins.
  std::int64_t line(std::size_t record) const { return m_lines[record + m_first]; }
  // REQUIRES: record < recordCount(), 0 <= field < fieldCount(); integer() only after the
  // check, on an integer field; text() on a text cell.
  std::int32_t integer(std::size_t record, int field) const {
    return static_cast<std::int32_t>(cell(record, field).offset);
  }
  std::string_view text(std::size_t record, int field) const { return rawText(record, field); }
  // The values of one record in field order, reusing the storage already in values.
  void record(std::size_t record, std::vector<FieldValue>& values) const;

  // For format readers: the text the cells point into, and the records' cells. A cell is
  // the field's bytes as they stand in the text; quotePairs marks one whose doubled quotes
  // ("") still stand for single ones.
  std::string& bytes() { return m_bytes; }
  const std::string& bytes() const { return m_bytes; }
  // Starts a record at a line; its cells follow.
  void beginRecord(std::int64_t line) { m_lines.push_back(static_cast<std::uint32_t>(line)); }
  void addText(std::size_t offset, std::size_t length, bool quotePairs) {
    m_cells.push_back({static_cast<std::uint32_t>(offset),
                       static_cast<std::uint32_t>(length) | (quotePairs ? kQuotePairs : 0)});
  }

  // For the check: the cell as it stands in the text, its offset there, whether it still has
  // doubled quotes, and its length once they are single.
  std::string_view rawText(std::size_t record, int field) const {
    const Cell& c = cell(record, field);
    return std::string_view(m_bytes.data() + c.offset, c.length & ~kQuotePairs);
  }
  std::size_t offset(std::size_t record, int field) const { return cell(record, field).offset; }
  bool hasQuotePairs(std::size_t record, int field) const {
    return (cell(record, field).length & kQuotePairs) != 0;
  }
  std::size_t unquotedLength(std::size_t record, int field) const;
  void setInteger(std::size_t record, int field, std::int32_t value) {
    cell(record, field) = Cell{static_cast<std::uint32_t>(value), 0};
  }
  // Drops the last record begun (a reader found a fault in it).
  void dropLastRecord() {
    m_lines.pop_back();
    m_cells.resize(m_lines.size() * m_types.size());
  }
  // Turns every doubled quote into one, each cell within its own bytes, and drops record 0
  // (the header). Afterwards text() gives the values.
  void finish();
  // Drops every record read so far, keeping the text.
  void clearRecords() {
    m_cells.clear();
    m_lines.clear();
    m_first = 0;
  }
  // Gives back all memory; the records are empty afterwards.
  void release();
  // Room for this many records, so that reading never moves the cells.
  void reserve(std::size_t records) {
    m_lines.reserve(records);
    m_cells.reserve(records * m_types.size());
  }

 private:
  // Invariant: fieldCount() cells per complete record. A text cell is a slice of m_bytes
  // (files are at most 2 GiB, so 31 bits reach every byte and the top bit of the length is
  // free for the quote-pairs mark); an integer cell holds its value in `offset`.
  static constexpr std::uint32_t kQuotePairs = 0x80000000u;
  struct Cell {
    std::uint32_t offset;
    std::uint32_t length;
  };
  const Cell& cell(std::size_t record, int field) const {
    return m_cells[(record + m_first) * m_types.size() + static_cast<std::size_t>(field)];
  }
  Cell& cell(std::size_t record, int field) {
    return m_cells[(record + m_first) * m_types.size() + static_cast<std::size_t>(field)];
  }
  std::string m_bytes;
  std::vector<FieldType> m_types;
  std::vector<Cell> m_cells;
  std::vector<std::uint32_t> m_lines;
  std::size_t m_first = 0;  // records before this one (the header, after finish()) are gone
};

}  // namespace mirovane::maintenance
