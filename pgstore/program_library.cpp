/*
 * Turns the choice read from the data folder into a store and a closure that opens it. Nothing is
 * connected or opened here: the caller runs library.open with the store, and problems come back as
 * its result.
 */
#include "pgstore/program_library.h"

#include "library/schema.h"
#include "pgstore/server_config.h"
#include "pgstore/server_startup.h"

namespace mirovane::pgstore {

ProgramLibrary chooseProgramLibrary(const std::string& programDir) {
  const std::string dataDir = programDir + "/" + schema::kDataDir;
  const ServerChoice choice = serverFromDataDir(dataDir);
  ProgramLibrary library;
  library.description = libraryDescription(choice, dataDir);
  if (!choice.onServer) {
    library.store = makeSqliteTableStore();
    library.open = [programDir](TableStore& store, FieldDescriptionList& fields) {
      return startupOpen(store, fields, programDir);
    };
    return library;
  }
  auto server = makePgTableStore(choice.server);
  library.server = server.get();
  if (choice.error != ConfigError::None) {
    // A refused choice still gets its server store, but this opener ignores both arguments and
    // only returns the stored problem, so no connection is tried.
    const StartupProblem refused{choice.source, false, StoreError::InvalidArgument,
                                 configErrorText(choice)};
    library.open = [refused](TableStore&, FieldDescriptionList&) {
      return std::vector<StartupProblem>{refused};
    };
  } else {
    // The raw pointer stays valid when ownership moves into library.store below, but the closure
    // must not be run after that store is gone.
    PgTableStore* store = server.get();
    library.open = [store](TableStore&, FieldDescriptionList& fields) {
      // Listening before the tables are read, so that no change after the read is missed.
      store->listenForChanges();
      return startupOpenServer(*store, fields);
    };
  }
  library.store = std::move(server);
  return library;
}

}  // namespace mirovane::pgstore
