// Opening the two tables of a data folder for the command-line tool, as the window's start-up
// opening does for the folder beside the program: a missing table is created empty, a table
// with other fields is refused. Not thread-safe: works on the caller's store.
#pragma once

#include <string>

#include "library/table_store.h"

namespace mirovane::cli {

// <program dir>/data for the running executable.
std::string defaultDataDir();

// Opens <dataDir>/taglist.edb and <dataDir>/filetag.edb in the store, creating either when it
// is missing. False with *error (UTF-8, Chinese) when the folder does not exist or a table
// cannot be created or opened.
bool openDataDir(TableStore& store, const std::string& dataDir, std::string* error);

// The table files of a data folder.
std::string tagTableFile(const std::string& dataDir);
std::string fileTagTableFile(const std::string& dataDir);

// A store failure as a message: what failed plus the store's detail.
std::string storeFailure(const TableStore& store, const std::string& what);

}  // namespace mirovane::cli
