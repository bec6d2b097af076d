// Start-up opening of the two tables in <program directory>/data: creates what is missing, then
// opens the tag table and the file-tag table. Not thread-safe.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "library/schema.h"
#include "library/table_store.h"

namespace mirovane {

inline constexpr const char* kTagTableName = schema::kTagTable;
inline constexpr const char* kFileTagTableName = schema::kFileTagTable;

// The program's field description list: three entries, filled in by start-up opening.
using FieldDescriptionList = std::array<FieldDescription, 3>;
FieldDescriptionList emptyFieldDescriptionList();

// One table that could not be created or opened.
struct StartupProblem {
  std::string file;  // full path (UTF-8)
  bool creating;     // true: creating failed; false: opening failed
  StoreError error;
  std::string detail;  // engine or system detail (UTF-8)
};

std::string tagTablePath(const std::string& programDir);      // .../data/taglist.edb
std::string fileTagTablePath(const std::string& programDir);  // .../data/filetag.edb

// Runs the start-up opening. Afterwards the file-tag table is current when it could be
// opened. Returns what failed; empty when both tables are open.
std::vector<StartupProblem> startupOpen(TableStore& store, FieldDescriptionList& fields,
                                        const std::string& programDir);

// The directory of the running executable, without a trailing "/".
std::string programDirectory();

}  // namespace mirovane
