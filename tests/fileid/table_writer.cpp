// Helper process for the table lock test: adds one record to a file-tag table through a store of
// its own, as a second copy of the program would. Usage: table_writer TABLE_FILE HASH
// Exit status 0 when the record was added.
#include <string>
#include <vector>

#include "library/table_store.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    return 2;
  }
  auto store = mirovane::makeSqliteTableStore();
  const std::vector<mirovane::FieldValue> record = {std::string(argv[2]), std::string(argv[1]),
                                                    std::string("second+")};
  const bool ok =
      store->openTable(argv[1]) && store->selectTable("filetag") && store->addRecord(record);
  store->closeAllTables();
  return ok ? 0 : 1;
}
