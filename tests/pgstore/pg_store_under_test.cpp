// The store the shared store tests run against in this binary: the server store, each test
// on a library of its own (named after the test) in the process's private cluster.
#include <gtest/gtest.h>

#include "pgstore/pg_table_store.h"
#include "tests/library/library_fixture.h"
#include "tests/pgstore/pg_cluster.h"

namespace mirovane::testing {

std::unique_ptr<TableStore> makeStoreUnderTest() {
  PgCluster* cluster = sharedCluster(nullptr);
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  pgstore::ServerLibrary library;
  library.conninfo = cluster ? cluster->conninfo() : "host=/nonexistent";
  library.library =
      test ? std::string(test->test_suite_name()) + "." + test->name() : std::string("main");
  return pgstore::makePgTableStore(library);
}

std::string storeUnavailableReason() {
  if (!PgCluster::binDir())
    return "PostgreSQL is not installed (no initdb under /usr/lib/postgresql/*/bin)";
  return "";
}

bool storeUnderTestKeepsTableFiles() {
  return false;
}

}  // namespace mirovane::testing
