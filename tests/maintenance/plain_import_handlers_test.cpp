// The import buttons on files written without quoting: read by the tables' layout, and the
// closing notice says what the plain reading found.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QTreeView>

#include "maintenance/plain_format.h"
#include "maintenance/qt/maintenance_handlers.h"
#include "tags/qt/tag_tree.h"
#include "tests/maintenance/plain_export.h"
#include "tests/support/fake_dialogs.h"
#include "tests/support/gbk.h"
#include "tests/support/store_fixture.h"

namespace mirovane::maintenance {
namespace {

using testing::gbk;

// Runs the tag import and then the file-tag import on unquoted files whose values hold commas, and
// checks the tree, the stored records and both closing notices. The tag file goes in first because
// its texts settle where file-tag lines split. Past the comma that ends its hash, the first line
// has three more, and only the split after .jpg leaves a tag string made of known tags, 山,水 and
// 风景.
TEST(PlainImportHandlerTest, BothButtonsReadAPlainLibraryAndSayWhatTheyFound) {
  testing::StoreFixture fx;
  testing::FakeDialogs dialogs;
  QTreeView treeWidget;
  TagTree tree(&treeWidget);
  const std::string hash1 = "0123456789abcdef0123456789abcdef";
  const std::string hash2 = "fedcba9876543210fedcba9876543210";
  ASSERT_TRUE(
      testing::writeFile(fx.dataFile(schema::kTagExportFile),
                         testing::plainTagList({{-1, 0, gbk("风景")}, {0, 1, gbk("山,水")}})));
  ASSERT_TRUE(testing::writeFile(
      fx.dataFile(schema::kFileTagExportFile),
      testing::plainFileTags({{hash1, gbk("D:\\照片\\山,水.jpg"), gbk("山,水+风景+")},
                              // Not a tag of the tree: both splits give a tag string.
                              {hash2, gbk("D:\\旧,照片\\b.jpg"), gbk("旧标签+")}})));
  dialogs.confirmAnswers = {true, true};

  importTagTable(*fx.store, dialogs, fx.programDir(), tree);
  importFileTagTable(*fx.store, dialogs, fx.programDir());

  ASSERT_EQ(tree.itemCount(), 2);
  EXPECT_EQ(tree.textOf(1), gbk("山,水"));
  EXPECT_EQ(fx.records(schema::kFileTagTable),
            (testing::Records{{hash1, gbk("D:\\照片\\山,水.jpg"), gbk("山,水+风景+")},
                              {hash2, gbk("D:\\旧,照片\\b.jpg"), gbk("旧标签+")}}));
  // Counts are records, reshaped, ambiguous and dropped cuts: two tags, one of them holding a
  // comma, none in doubt and none cut.
  const QString tagSummary = QString::fromStdString(plainSummary({2, 1, 0, 0}));
  // Both paths hold a comma, so two are reshaped; only the hash2 line is ambiguous, and it is
  // stored split at its last comma.
  const QString fileSummary = QString::fromStdString(plainSummary({2, 2, 1, 0}));
  EXPECT_EQ(
      dialogs.notices(),
      (QStringList{
          QString::fromUtf8("标签库已导入，共 2 个标签。\n") + tagSummary,
          QString::fromUtf8(
              "文件标签库已导入：新增 2 条，更新已有记录 0 条，已有记录 0 条标签相同未改动。\n") +
              fileSummary}));
}

}  // namespace
}  // namespace mirovane::maintenance
