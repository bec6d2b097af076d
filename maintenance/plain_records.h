// The plain reader's part in the import: the records of a file written without quoting, split
// by the table's layout, for the import's checks. Not thread-safe on one records object.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "maintenance/import_records.h"
#include "maintenance/plain_format.h"

namespace mirovane::maintenance {

// Whether a physical line (without its line end) could begin a record of the target's table
// in a file written without quoting; the plain reader never joins such a line to the value
// before it.
bool plainLineCanStart(ImportTarget target, std::string_view line);

// Splits records.bytes() (GBK text after decodeToGbk) into records of three text cells, the
// header line being record 0, as readQuotedRecords does for quoted files; file-tag lines are
// split against treeTags. The half characters a cut left are dropped from the bytes in place.
// *counts receives what the reading found. progress is told of Checking with done in
// [0, size] of total 2 * size. A fault (a header of another number of names, a line without
// the table's layout) ends the reading: the records before it stay, the faulty one is dropped.
std::optional<ImportError> readPlainRecords(ImportRecords& records, ImportTarget target,
                                            std::span<const std::string> treeTags,
                                            PlainCounts* counts, const ImportProgress& progress);

}  // namespace mirovane::maintenance
