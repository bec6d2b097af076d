/*
 * Splits comma-separated bytes into records in one forward pass. Each cell goes to the
 * ImportRecords object as an offset and a length into its own bytes, with a flag telling whether
 * doubled quotes remain inside. The outer loop takes one record per turn, the inner one a cell.
 * Position, line number and line start advance together, so that a fault can be given its place.
 */
#include "maintenance/quoted_format.h"

#include <array>
#include <cstring>

#include "maintenance/text_export.h"

namespace mirovane::maintenance {

namespace {

constexpr std::size_t kProgressEvery = 1 << 16;  // records

// The bytes that end an unquoted field, or make it faulty.
constexpr auto kEndsUnquoted = [] {
  // Indexed by the byte's unsigned value. The second byte of a GBK character is 0x40 or higher, so
  // none of these four can be half of one and the search may go byte by byte.
  std::array<bool, 256> table{};
  for (unsigned char c : {',', '\r', '\n', '"'})
    table[c] = true;
  return table;
}();

// True when everything from pos on is line ends (LF or CR LF) only.
bool onlyLineEnds(const std::string& b, std::size_t pos) {
  for (; pos < b.size(); ++pos) {
    if (b[pos] == '\n')
      continue;
    // Only the CR is passed here; the next turn takes its LF.
    if (b[pos] == '\r' && pos + 1 < b.size() && b[pos + 1] == '\n')
      continue;
    return false;
  }
  return true;
}

}  // namespace

std::optional<ImportError> readQuotedRecords(ImportRecords& records, const ImportProgress& progress,
                                             QuotedCells* quoted) {
  QuotedCells ignored;
  QuotedCells& cellsQuoted = quoted != nullptr ? *quoted : ignored;
  const std::string& b = records.bytes();
  const std::size_t n = b.size();
  const auto expected = static_cast<std::size_t>(records.fieldCount());
  std::size_t pos = 0;
  std::size_t lineStart = 0;  // offset where the current line begins
  std::int64_t line = 1;
  auto faultHere = [&](ImportFault fault, std::size_t at) {
    ImportError error;
    error.fault = fault;
    error.line = line;
    // Columns count bytes from 1, so a GBK character takes two.
    error.column = static_cast<std::int64_t>(at - lineStart + 1);
    return error;
  };
  // A fault inside a record: the record is not kept.
  auto faultIn = [&](ImportError error) {
    // beginRecord must have run for the faulty record, or a complete one would be dropped; faults
    // at a record's first byte therefore return directly.
    records.dropLastRecord();
    return error;
  };

  for (std::size_t record = 0; pos < n; ++record) {
    if (b[pos] == '\n' || b[pos] == '\r') {
      if (onlyLineEnds(b, pos))
        break;
      if (b[pos] == '\n' || (pos + 1 < n && b[pos + 1] == '\n')) {
        ImportError error;
        error.fault = ImportFault::EmptyLine;
        error.line = line;
        return error;
      }
      return faultHere(ImportFault::BadLineEnd, pos);
    }
    if (progress && record % kProgressEvery == 0 && !progress(ImportStage::Checking, pos, 2 * n))
      return ImportError{ImportFault::Cancelled, 0, 0, 0, 0, 0, {}};
    // A quoted cell may hold line feeds that move line on; a wrong cell count is reported where
    // the record began.
    const std::int64_t startLine = line;
    records.beginRecord(line);
    std::size_t cells = 0;
    for (;;) {
      // After a trailing comma pos may equal n; the unquoted branch then adds an empty cell, so
      // a,b, at the end of the input has three cells.
      if (pos < n && b[pos] == '"') {
        const std::size_t open = pos;
        const std::int64_t openLine = line;
        const std::size_t openLineStart = lineStart;
        bool pairs = false;
        std::size_t read = pos + 1;
        for (;;) {
          const void* quote = std::memchr(b.data() + read, '"', n - read);
          const std::size_t next =
              quote ? static_cast<std::size_t>(static_cast<const char*>(quote) - b.data()) : n;
          for (std::size_t k = read; k < next; ++k) {
            if (b[k] == '\n') {
              ++line;
              lineStart = k + 1;
            }
          }
          // No closing quote up to the end of the input: the fault is placed at the opening quote,
          // whose line and line start were saved because the scan has moved past them.
          if (next >= n) {
            ImportError error;
            error.fault = ImportFault::BadQuoting;
            error.line = openLine;
            error.column = static_cast<std::int64_t>(open - openLineStart + 1);
            return faultIn(error);
          }
          // For "a""b" at offset 0, the quote at 2 is followed by another, so the search resumes
          // at 4 and closes at 5; the cell is offset 1, length 4, still doubled.
          if (next + 1 < n && b[next + 1] == '"') {
            pairs = true;
            read = next + 2;
            continue;
          }
          records.addText(open + 1, next - open - 1, pairs);
          if (pairs || needsQuoting(std::string_view(b).substr(open + 1, next - open - 1)))
            ++cellsQuoted.needed;
          else
            ++cellsQuoted.unneeded;
          pos = next + 1;
          break;
        }
        if (pos < n && b[pos] != ',' && b[pos] != '\r' && b[pos] != '\n')
          return faultIn(faultHere(ImportFault::BadQuoting, pos));
      } else {
        const std::size_t start = pos;
        while (pos < n && !kEndsUnquoted[static_cast<unsigned char>(b[pos])])
          ++pos;
        if (pos < n && b[pos] == '"')
          return faultIn(faultHere(ImportFault::BadQuoting, pos));
        records.addText(start, pos - start, false);
      }
      ++cells;
      if (pos < n && b[pos] == ',') {
        ++pos;
        continue;
      }
      if (pos < n) {
        if (b[pos] == '\r') {
          if (pos + 1 >= n || b[pos + 1] != '\n')
            return faultIn(faultHere(ImportFault::BadLineEnd, pos));
          ++pos;
        }
        ++pos;  // the LF
        ++line;
        lineStart = pos;
      }
      break;
    }
    // Surplus cells are read to the line's end before this check, so actual is the record's full
    // count.
    if (cells != expected) {
      ImportError error;
      error.fault = record == 0 ? ImportFault::WrongHeader : ImportFault::WrongFieldCount;
      error.line = startLine;
      error.expected = static_cast<std::int64_t>(expected);
      error.actual = static_cast<std::int64_t>(cells);
      return faultIn(error);
    }
  }
  return std::nullopt;
}

}  // namespace mirovane::maintenance
