// The store the shared store tests run against in this binary: the SQLite store.
#include "tests/library/library_fixture.h"

namespace mirovane::testing {

std::unique_ptr<TableStore> makeStoreUnderTest() {
  return makeSqliteTableStore();
}

std::string storeUnavailableReason() {
  return "";
}

bool storeUnderTestKeepsTableFiles() {
  return true;
}

}  // namespace mirovane::testing
