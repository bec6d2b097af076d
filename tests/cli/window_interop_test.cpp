// The tool and the window's handlers on one data folder: what one writes the other reads, and
// the tool's tag tree has the window's order.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTreeView>

#include "library/schema.h"
#include "tagging/qt/file_tags.h"
#include "tagging/qt/result_list_view.h"
#include "tagging/qt/tag_search.h"
#include "tags/qt/tag_table.h"
#include "tags/qt/tag_tree.h"
#include "tags/tag_tree_reader.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/fake_dialogs.h"
#include "tests/support/gbk.h"
#include "tests/support/store_fixture.h"

namespace mirovane::testing {
namespace {

// The window's handlers work on tables.store in this process while cli() runs the tool on the same
// data folder, so the stored tables are all the two sides share. Tree changes reach the tool only
// after saveTagTree.
class WindowInteropTest : public ::testing::Test {
 protected:
  // treeWidget is declared before tree, so it is already constructed when its address is passed
  // here; keep that order.
  WindowInteropTest() : tree(new TagTree(&treeWidget)) {}

  // The data folder option goes in front, so tests pass just the command and its arguments.
  CliRun cli(std::vector<std::string> args) {
    args.insert(args.begin(), {"--data", tables.programDir() + "/data"});
    return runCli(tables.dir.path(), args);
  }
  // EXPECT rather than ASSERT, since ASSERT can't be used in a function that returns a value.
  std::string makeFile(const std::string& name, const std::string& content) {
    const std::string path = tables.dir.file(name);
    EXPECT_TRUE(writeFile(path, content));
    return path;
  }
  QStringList resultTexts() {
    QStringList texts;
    for (int i = 0; i < results.count(); ++i)
      texts << results.text(i);
    return texts;
  }

  StoreFixture tables;  // the window's store, open for the whole test as in the window
  QTreeView treeWidget;
  TagTree* tree;  // owned by treeWidget
  QPlainTextEdit edit;
  tagging::ResultListView results;
  FakeDialogs dialogs;
};

TEST_F(WindowInteropTest, WhatTheWindowWritesTheToolReads) {
  const int places = tree->addItem(-1, gbk("地点"));
  const int city = tree->addItem(places, gbk("城市"));
  tree->addItem(-1, gbk("2024"));
  // As a second child of 地点 it takes index 2, after 城市 at 1, which pushes the top-level tag back.
  // The index in city stays valid because it lies before the insertion.
  tree->addItem(places, gbk("乡村"));  // renumbers 2024 to 3
  const int year = 3;
  ASSERT_TRUE(saveTagTree(*tree, *tables.store));
  tree->setTickState(year, 1);
  tree->setTickState(city, 1);
  makeFile("一.txt", "one");
  makeFile("二.txt", "two");
  dialogs.confirmAnswers = {true};
  tagging::updateFileTags(QString::fromStdString(tables.dir.path()), {"一.txt", "二.txt"}, *tree,
                          &edit, *tables.store, dialogs);
  // The tags come in tree order, 城市 (1) before 2024 (3), though 2024 was ticked first.
  ASSERT_EQ(edit.toPlainText(), QString::fromUtf8("城市+2024+"));

  CliRun run = cli({"tree"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "地点\n  城市\n  乡村\n2024\n");
  run = cli({"tags", tables.dir.file("一.txt")});
  EXPECT_EQ(run.out, tables.dir.file("一.txt") + ": 城市+2024+\n");
  // The window's search for the two ticks and the tool's query for them agree.
  tagging::searchByTags(*tree, &results, *tables.store, dialogs);
  run = cli({"files", "城市", "2024"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Output ends in a newline, so splitting leaves an empty last piece that must be skipped. The
  // lists are compared in order, not just as sets.
  EXPECT_EQ(QString::fromStdString(run.out).split('\n', Qt::SkipEmptyParts), resultTexts());
  EXPECT_EQ(resultTexts().size(), 2);
}

TEST_F(WindowInteropTest, WhatTheToolWritesTheWindowReads) {
  const int a = tree->addItem(-1, gbk("甲"));
  const int b = tree->addItem(a, gbk("乙"));
  ASSERT_TRUE(saveTagTree(*tree, *tables.store));
  const std::string file = makeFile("f.txt", "content");
  // The child is named first on purpose: the stored string must still follow the tree, giving
  // "甲+乙+".
  ASSERT_EQ(cli({"tag", "-t", "乙", "-t", "甲", file}).status, 0);

  tagging::showSelectedFileTags(QString::fromStdString(tables.dir.path()), {"f.txt"}, &edit,
                                *tables.store);
  EXPECT_EQ(edit.toPlainText(), QString::fromUtf8("甲+乙+"));
  tree->setTickState(b, 1);
  tagging::searchByTags(*tree, &results, *tables.store, dialogs);
  EXPECT_EQ(resultTexts(), QStringList{QString::fromStdString(file)});

  // Without any -t, untag takes all the file's tags away.
  ASSERT_EQ(cli({"untag", file}).status, 0);
  tagging::showSelectedFileTags(QString::fromStdString(tables.dir.path()), {"f.txt"}, &edit,
                                *tables.store);
  EXPECT_TRUE(edit.toPlainText().isEmpty());
}

// No expected order is written out: the tree the window loads is the reference, and buildTagTree
// must match it item by item from the same records.
TEST_F(WindowInteropTest, ReaderOrderIsTheWindowsOrder) {
  // (父ID, 标签内容) in table order: a saved tree, and tables another program wrote with
  // children after later top-level tags, parents not yet present and negative parents.
  const std::vector<std::vector<std::pair<int, const char*>>> tables_ = {
      {{-1, "a"}, {0, "b"}, {1, "c"}, {0, "d"}, {-1, "e"}, {4, "f"}},
      {{-1, "a"}, {-1, "b"}, {0, "c"}, {1, "d"}, {2, "e"}, {0, "f"}, {5, "g"}},
      {{3, "a"}, {-1, "b"}, {0, "c"}, {-5, "d"}, {1, "e"}, {9, "f"}, {4, "g"}},
      {},
  };
  for (const auto& records : tables_) {
    std::vector<TagRecord> input;
    // Clearing acts on the selected table, so the selection comes first; otherwise records of the
    // previous round would stay in the input.
    tables.store->selectTable(schema::kTagTable);
    tables.store->clearTable();
    int k = 0;
    for (const auto& [parent, text] : records) {
      input.push_back({parent, text});
      // The second field numbers the records from 0 in table order, the same numbers the parent
      // values refer to.
      const FieldValue values[] = {parent, k++, std::string(text)};
      ASSERT_TRUE(tables.store->addRecord(values));
    }
    // Items left from the previous round would shift every index compared below.
    tree->clear();
    loadTagTree(*tree, *tables.store);
    const std::vector<TagEntry> read = buildTagTree(input);
    // Fatal on a mismatch, because the loop indexes read by the tree's item count.
    ASSERT_EQ(static_cast<int>(read.size()), tree->itemCount());
    for (int i = 0; i < tree->itemCount(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(read[static_cast<std::size_t>(i)].text, tree->textOf(i));
      EXPECT_EQ(read[static_cast<std::size_t>(i)].parent, tree->parentOf(i));
      const int parent = tree->parentOf(i);
      // A top-level tag has depth 0 and a child one more than its parent: in the first table a, b,
      // c come to 0, 1, 2.
      EXPECT_EQ(read[static_cast<std::size_t>(i)].depth,
                parent < 0 ? 0 : read[static_cast<std::size_t>(parent)].depth + 1);
    }
  }
}

}  // namespace
}  // namespace mirovane::testing
