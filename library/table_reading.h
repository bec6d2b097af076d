// Opening a table file for one pass of reading (table_scan.h) by the rules every opener
// follows (startup.h: examineTable). Not thread-safe beyond what table_scan.h allows.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "library/startup.h"
#include "library/table_scan.h"

namespace mirovane {

// The table at path, examined as examineTable does and opened for one pass of reading
// (table_scan.h); nullptr with *problem set when it cannot be. The fields the scan gives are
// expected's.
std::unique_ptr<TableScanner> openTableForReading(const std::string& path,
                                                  std::span<const FieldDescription> expected,
                                                  StartupProblem* problem,
                                                  const TableScanner::Slice& slice = {});

// The record count the table at path keeps in its state row (table_file.h), read without
// reading a record, after examineTable lets the engine open it; nullopt when the file cannot be
// asked so (a problem examineTable reports, an older layout, a lock held too long).
std::optional<std::int64_t> keptRecordCount(const std::string& path,
                                            std::span<const FieldDescription> expected);

}  // namespace mirovane
