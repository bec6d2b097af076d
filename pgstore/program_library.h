// Which library the window opens: the tables in <program dir>/data, or the server library
// data/server.conf names; the store for it, how start-up opens it and how the status bar
// names it. Not thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library/startup.h"
#include "library/table_store.h"
#include "pgstore/pg_table_store.h"

namespace mirovane::pgstore {

// Start-up opening of a library into a store, as startupOpen does for the data folder.
using LibraryOpener =
    std::function<std::vector<StartupProblem>(TableStore& store, FieldDescriptionList& fields)>;

struct ProgramLibrary {
  std::unique_ptr<TableStore> store;
  PgTableStore* server = nullptr;  // the store, when the library is on a server
  LibraryOpener open;
  std::string description;  // UTF-8
};

// A server.conf that is refused leaves the window on no library at all: its opening reports
// why, and the data folder's tables are never opened in its place.
ProgramLibrary chooseProgramLibrary(const std::string& programDir);

}  // namespace mirovane::pgstore
