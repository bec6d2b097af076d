// Opening a table file for one pass of reading (table_scan.h) by the rules every opener
// follows (startup.h: examineTable). Not thread-safe beyond what table_scan.h allows.
#pragma once

#include <memory>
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

}  // namespace mirovane
