// Slices of a table scan, as the search of the command-line tool uses them: together they
// visit every record once, in table order, also when purges have left gaps between the ids.
#include <gtest/gtest.h>

#include <array>

#include "library/schema.h"
#include "library/table_scan.h"
#include "library/table_store.h"
#include "tests/support/temp_dir.h"

namespace mirovane::testing {
namespace {

TEST(TableSlicesTest, SlicesTogetherVisitEveryRecordOnceInOrder) {
  TempDir dir;
  const std::string path = dir.file("filetag.edb");
  auto store = makeSqliteTableStore();
  ASSERT_TRUE(store->createTable(path, schema::fileTagTableFields()));
  ASSERT_TRUE(store->openTable(path));
  ASSERT_TRUE(store->beginBatch());
  for (int i = 0; i < 1000; ++i) {
    const std::array<FieldValue, 3> values{FieldValue(std::to_string(i)), FieldValue("/p"),
                                           FieldValue("t+")};
    ASSERT_TRUE(store->addRecord(values));
  }
  ASSERT_TRUE(store->commitBatch());
  // Purge a run at the start, one in the middle and one at the end: the ids keep their gaps.
  ASSERT_TRUE(store->beginBatch());
  for (int i = 0; i < 1000; ++i) {
    if (i < 50 || (i >= 400 && i < 700) || i >= 990) {
      ASSERT_TRUE(store->deleteRecord({schema::kHashField, FieldValue(std::to_string(i))}));
    }
  }
  ASSERT_TRUE(store->purgeDeletedRecords());
  ASSERT_TRUE(store->commitBatch());
  std::vector<std::string> expected;
  store->goToFirstRecord();
  for (std::int64_t i = 0; i < store->recordCount(); ++i) {
    expected.push_back(store->readText(1));
    store->skip();
  }
  ASSERT_EQ(expected.size(), 1000u - 50 - 300 - 10);

  for (int count : {1, 2, 3, 7, 64}) {
    SCOPED_TRACE(count);
    std::vector<std::string> seen;
    std::vector<std::unique_ptr<TableScanner>> slices;
    for (int k = 0; k < count; ++k) {
      slices.push_back(TableScanner::open(path, nullptr, TableScanner::Slice{k, count}));
      ASSERT_NE(slices.back(), nullptr);
      EXPECT_TRUE(slices.back()->isRollbackJournal());
    }
    for (auto& slice : slices) {
      std::int64_t local = 0;
      while (slice->next()) {
        EXPECT_EQ(slice->position(), local++);
        seen.emplace_back(slice->text(0));
      }
      EXPECT_FALSE(slice->failure().has_value());
    }
    EXPECT_EQ(seen, expected);
  }
}

}  // namespace
}  // namespace mirovane::testing
