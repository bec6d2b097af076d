// Start-up opening of a library on a server: connects, creates the schema and the library's
// tables when they are missing, and opens both, as start-up opening does for a data folder.
// Not thread-safe.
#pragma once

#include <string>
#include <vector>

#include "library/startup.h"
#include "pgstore/pg_table_store.h"

namespace mirovane::pgstore {

// The name a problem of this library gives in place of a table file (UTF-8).
std::string serverTableLabel(PgTableStore& store, const char* table);

// Opens (creating what is missing) the tag table and the file-tag table; afterwards the
// file-tag table is current when it could be opened. Empty when both are open. A server that
// cannot be reached is reported once, for the tag table, and nothing else is tried.
std::vector<StartupProblem> startupOpenServer(PgTableStore& store, FieldDescriptionList& fields);

}  // namespace mirovane::pgstore
