// Reader of the comma-separated form the export writes: fields separated by ",", a field
// holding "," '"' CR or LF enclosed in quotes with its quotes doubled. Pure; thread-safe.
#pragma once

#include <optional>

#include "maintenance/import_records.h"

namespace mirovane::maintenance {

// Splits records.bytes() (GBK text after decodeToGbk) into records of records.fieldCount()
// text cells, the header line being record 0. Lines end in LF or CR LF; the last may have no
// line end; empty lines at the very end are ignored, elsewhere refused. A field's cells are
// left as they stand (see ImportRecords::addText). progress is told of Checking with done
// in [0, size] of total 2 * size (the second half is the field check's). On a fault the
// records read before it stay, complete; the one it was found in is dropped.
// *quoted, when given, counts the quoted cells read: those whose value needs the quotes
// (needsQuoting, as the export quotes) and those that would read the same without them, which
// a writer that quotes only where it must never writes: a file whose only quoted cells are of
// that kind may well be a file written without quoting whose values begin with a quote.
struct QuotedCells {
  std::int64_t needed = 0;
  std::int64_t unneeded = 0;
};
std::optional<ImportError> readQuotedRecords(ImportRecords& records, const ImportProgress& progress,
                                             QuotedCells* quoted = nullptr);

}  // namespace mirovane::maintenance
