// A real table store in a fresh program directory with both tables opened by the program's own
// start-up opening, plus helpers to fill the tables and to read them back. One per test; not
// thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "library/startup.h"
#include "library/table_store.h"
#include "tests/support/temp_dir.h"

namespace mirovane::testing {

// A new store with both tables of programDir opened by start-up opening (created when
// missing), filetag current. Fails the running test when a table cannot be opened.
std::unique_ptr<TableStore> openProgramTables(const std::string& programDir);

// Every record of a table, each as its field values in field order.
using Records = std::vector<std::vector<FieldValue>>;

struct StoreFixture {
  // Opens both tables in dir with openProgramTables.
  StoreFixture() : store(openProgramTables(dir.path())) {}

  // Closes the tables and runs start-up opening again on the same directory with a new store,
  // as a restart of the program does. References to the old store become invalid.
  void reopen();

  std::string programDir() const { return dir.path(); }
  // programDir()/data/name.
  std::string dataFile(const std::string& name) const { return dir.path() + "/data/" + name; }

  // Append one record; texts are UTF-8 here and stored as GBK. Fail the test on failure.
  void addTag(int parent, int id, std::string_view text);
  void addFileTag(std::string_view hash, std::string_view path, std::string_view tags);

  // Every record of the named table in table order; fails the test and gives nothing when the
  // table cannot be selected.
  Records records(const char* table);

  TempDir dir;
  std::unique_ptr<TableStore> store;
};

}  // namespace mirovane::testing
