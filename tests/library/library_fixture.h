// Shared set-up for the table store tests: the program's two field lists, and a
// fixture with a temporary directory and a fresh store. Not thread-safe.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "library/table_store.h"
#include "tests/support/gbk.h"
#include "tests/support/temp_dir.h"

namespace mirovane::testing {

// 父ID, 本ID (integers), 标签内容 (text 20).
std::vector<FieldDescription> tagFields();
// hash (32), 路径 (200), 标签 (512), all text.
std::vector<FieldDescription> fileTagFields();

// The store these tests run against: the SQLite store unless the test binary defines these
// three functions itself (tests/pgstore: the server store). Another call in the same test gives a
// second store on the same tables.
std::unique_ptr<TableStore> makeStoreUnderTest();
// Why the store under test cannot run here (the test is then skipped); "" when it can.
std::string storeUnavailableReason();
// True when the store keeps each table in the table file named by its path (so that the file
// can also be changed without a store).
bool storeUnderTestKeepsTableFiles();

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const std::string why = storeUnavailableReason(); !why.empty())
      GTEST_SKIP() << why;
  }
  // Creates <dir>/<name>.edb with the fields and opens it; fails the test when that fails.
  std::string createAndOpen(const std::string& name, const std::vector<FieldDescription>& fields);
  // Appends file-tag records whose hash fields are these texts (path "p<i>", tags "t<i>+").
  void addFileTags(const std::vector<std::string>& hashes);
  // Moves the current record to position (-1..count) with go to first record and skip.
  void moveTo(std::int64_t position);

  TempDir m_dir;
  std::unique_ptr<TableStore> m_store = makeStoreUnderTest();
};

}  // namespace mirovane::testing
