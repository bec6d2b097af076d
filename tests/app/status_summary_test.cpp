// The status summary over a real store: the exact text, counts of the tables (not of anything
// else), a table that is not open counting 0, outside changes counted, and the current table and
// positions left alone.
#include <memory>

#include <gtest/gtest.h>

#include "app/status_summary.h"
#include "tests/app/app_fixture.h"

namespace mirovane {
namespace {

QString summary(int tags, int files) {
  return QStringLiteral(
             "数据库信息摘要： 当前数据库中共有标签%1个  |  共记录了%2个文件的标签信息。")
      .arg(tags)
      .arg(files);
}

TEST(StatusSummary, ReadsTheCountsOfBothTables) {
  struct Case {
    const char* name;
    int tags;
    int files;
  };
  const Case cases[] = {{"empty", 0, 0}, {"example", 12, 3}, {"files only", 0, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    std::unique_ptr<TableStore> store = testing::openProgramTables(dir.path());
    testing::addTags(*store, c.tags);
    testing::addFiles(*store, c.files);
    EXPECT_EQ(statusSummaryText(*store), summary(c.tags, c.files));
  }
}

TEST(StatusSummary, ExactTextForEmptyTables) {
  testing::TempDir dir;
  std::unique_ptr<TableStore> store = testing::openProgramTables(dir.path());
  EXPECT_EQ(statusSummaryText(*store).toStdString(),
            "数据库信息摘要： 当前数据库中共有标签0个  |  共记录了0个文件的标签信息。");
}

// The clock runs the summary inside handlers that let events run: whichever table such a
// handler has current, and wherever it stands in each, stays so.
TEST(StatusSummary, LeavesTheCurrentTableAndEveryPositionAlone) {
  testing::TempDir dir;
  testing::prepareTables(dir.path(), 2, 3);
  for (const char* current : {schema::kTagTable, schema::kFileTagTable}) {
    SCOPED_TRACE(current);
    std::unique_ptr<TableStore> store = testing::openProgramTables(dir.path());
    ASSERT_TRUE(store->selectTable(schema::kFileTagTable));
    ASSERT_TRUE(store->skip(2));
    ASSERT_TRUE(store->selectTable(schema::kTagTable));
    ASSERT_TRUE(store->skip(1));
    ASSERT_TRUE(store->selectTable(current));

    EXPECT_EQ(statusSummaryText(*store), summary(2, 3));
    EXPECT_EQ(store->currentTableName(), current);
    ASSERT_TRUE(store->selectTable(schema::kFileTagTable));
    EXPECT_EQ(store->currentRecord(), 2);
    ASSERT_TRUE(store->selectTable(schema::kTagTable));
    EXPECT_EQ(store->currentRecord(), 1);
  }
}

// Another process (the command-line tool) adds records: the next summary counts them, and
// the window's own unfinished batch counts with what it has written so far.
TEST(StatusSummary, CountsOutsideChangesAndTheOpenBatch) {
  testing::TempDir dir;
  testing::prepareTables(dir.path(), 2, 3);
  std::unique_ptr<TableStore> window = testing::openProgramTables(dir.path());
  ASSERT_TRUE(window->selectTable(schema::kTagTable));
  ASSERT_TRUE(window->skip(1));
  EXPECT_EQ(statusSummaryText(*window), summary(2, 3));

  std::unique_ptr<TableStore> other = testing::openProgramTables(dir.path());
  testing::addTags(*other, 4);
  testing::addFiles(*other, 1);
  other->closeAllTables();
  EXPECT_EQ(statusSummaryText(*window), summary(6, 4));
  EXPECT_EQ(window->currentTableName(), schema::kTagTable);
  EXPECT_EQ(window->currentRecord(), 1);

  ASSERT_TRUE(window->selectTable(schema::kFileTagTable));
  ASSERT_TRUE(window->beginBatch());
  testing::addFiles(*window, 2);
  EXPECT_EQ(statusSummaryText(*window), summary(6, 6));
  window->rollbackBatch();
  EXPECT_EQ(statusSummaryText(*window), summary(6, 4));
}

TEST(StatusSummary, ATableThatIsNotOpenCountsZero) {
  testing::TempDir dir;
  testing::prepareTables(dir.path(), 4, 5);
  struct Case {
    const char* name;
    bool openTags;
    bool openFiles;
    QString expected;
  };
  const Case cases[] = {
      {"tag table missing", false, true, summary(0, 5)},
      {"file-tag table missing", true, false, summary(4, 0)},
      {"nothing open", false, false, summary(0, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<TableStore> store = makeSqliteTableStore();
    if (c.openTags) {
      ASSERT_TRUE(store->openTable(tagTablePath(dir.path())));
    }
    if (c.openFiles) {
      ASSERT_TRUE(store->openTable(fileTagTablePath(dir.path())));
    }
    EXPECT_EQ(statusSummaryText(*store), c.expected);
  }
}

}  // namespace
}  // namespace mirovane
