// The commands of the tag tree's menu over a real tree and tag table, dialogs scripted.
#include <gtest/gtest.h>
#include <QApplication>

#include "tags/qt/tag_commands.h"
#include "tags/qt/tag_table.h"
#include "tests/support/failing_store.h"
#include "tests/support/fake_dialogs.h"
#include "tests/tags/tag_table_fixture.h"
#include "tests/tags/tag_test_support.h"

namespace mirovane {
namespace {

using testing::build;
using testing::gbk;
using testing::Outline;
using testing::outlineOf;
using testing::Rows;

const QString kPickFirst = QStringLiteral("请先选中一个标签");
const QString kAskDelete = QStringLiteral("确定要删除此标签？其下级标签将一并被删除！");
const QString kAskClear = QStringLiteral("确定要删除所有标签？这一操作无法撤销！");

// 0 甲, 1 甲一, 2 甲一a, 3 甲二, 4 甲三, 5 乙; saved.
const Outline kTree = {{-1, "甲"}, {0, "甲一"}, {1, "甲一a"}, {0, "甲二"}, {0, "甲三"}, {-1, "乙"}};
// Each row is parent index, own index, text, with indices counted depth first, so a deletion
// changes the numbers of the tags behind it.
const Rows kSaved = {{-1, 0, "甲"},  {0, 1, "甲一"}, {1, 2, "甲一a"},
                     {0, 3, "甲二"}, {0, 4, "甲三"}, {-1, 5, "乙"}};

class TagCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    build(tree(), kTree);
    // Tree and table start out equal, so a later difference comes from the command under test. A
    // failed ASSERT here keeps the test body from running.
    ASSERT_TRUE(saveTagTree(tree(), m_table.store()));
  }
  TagTree& tree() { return *m_shown.tree; }
  TableStore& store() { return m_table.store(); }

  testing::TagTableFixture m_table;
  testing::ShownTree m_shown;
  testing::FakeDialogs m_dialogs;
};

TEST_F(TagCommandsTest, NewTopLevelTagsAreLastAndOnlyInTheTree) {
  // A nested tag is selected to show that the selection neither decides where the new tags go nor
  // moves to them. The tree holds six tags, so the new ones get indices 6 and 7.
  tree().select(1);
  newTopLevelTag(tree());
  newTopLevelTag(tree());
  EXPECT_EQ(tree().itemCount(), 8);
  for (int k : {6, 7}) {
    EXPECT_EQ(tree().parentOf(k), -1);
    EXPECT_EQ(tree().textOf(k), gbk("新标签"));
    EXPECT_EQ(tree().tickStateOf(k), 0);
  }
  EXPECT_EQ(tree().selectedTag(), 1);
  EXPECT_EQ(m_table.rows(), kSaved);
  EXPECT_TRUE(m_dialogs.requests.empty());
}

TEST_F(TagCommandsTest, NewSiblingGoesAfterTheLastSibling) {
  struct Case {
    const char* name;
    int selected;
    int expectedIndex;
    int expectedParent;
  };
  // The new tag goes behind the whole sub-tree of the last sibling. With 1 selected, the siblings
  // under 0 end at index 4, so it lands at 5 and 乙 moves to 6. With 2 selected, its parent 1 has
  // no other child, so it lands at 3.
  const Case cases[] = {
      {"first of three siblings", 1, 5, 0},
      {"leaf with no siblings", 2, 3, 1},
      {"top-level tag", 0, 6, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case needs the original six tags, as the tag added by the case before would shift the
    // indices.
    tree().clear();
    build(tree(), kTree);
    tree().select(c.selected);
    newSiblingTag(tree(), m_dialogs);
    EXPECT_EQ(tree().itemCount(), 7);
    EXPECT_EQ(tree().textOf(c.expectedIndex), gbk("新标签"));
    EXPECT_EQ(tree().parentOf(c.expectedIndex), c.expectedParent);
    EXPECT_EQ(tree().selectedTag(), c.selected);
  }
  EXPECT_TRUE(m_dialogs.requests.empty());
  EXPECT_EQ(m_table.rows(), kSaved);
}

TEST_F(TagCommandsTest, NewChildIsLastChildAndShows) {
  // The parent must start collapsed, or the check that it is expanded afterwards would prove
  // nothing.
  ASSERT_FALSE(tree().widget()->isExpanded(testing::itemAt(tree().widget(), {0})));
  tree().select(0);
  newChildTag(tree(), m_dialogs);
  // The children of 甲 end at index 4, so the new one takes 5 and pushes 乙 to 6.
  EXPECT_EQ(tree().textOf(5), gbk("新标签"));
  EXPECT_EQ(tree().parentOf(5), 0);
  EXPECT_TRUE(tree().widget()->isExpanded(testing::itemAt(tree().widget(), {0})));
  EXPECT_EQ(tree().selectedTag(), 0);
  EXPECT_TRUE(m_dialogs.requests.empty());
}

TEST_F(TagCommandsTest, AddingNextToNothingAsksForASelection) {
  newSiblingTag(tree(), m_dialogs);
  newChildTag(tree(), m_dialogs);
  EXPECT_EQ(m_dialogs.notices(), (QStringList{kPickFirst, kPickFirst}));
  EXPECT_EQ(outlineOf(tree()), kTree);
}

TEST_F(TagCommandsTest, DeleteRemovesTheSubtreeAndRenumbersTheTable) {
  tree().select(1);
  m_dialogs.confirmAnswers = {true};
  deleteThisTag(tree(), store(), m_dialogs);
  EXPECT_EQ(m_dialogs.confirmations(), QStringList{kAskDelete});
  EXPECT_TRUE(m_dialogs.notices().isEmpty());
  // Deleting index 1 takes its child 2 along. The tags behind them move up by two: 甲二 from 3 to 1,
  // 甲三 from 4 to 2 and 乙 from 5 to 3.
  EXPECT_EQ(m_table.rows(), (Rows{{-1, 0, "甲"}, {0, 1, "甲二"}, {0, 2, "甲三"}, {-1, 3, "乙"}}));
}

TEST_F(TagCommandsTest, DeleteCancelledChangesNothing) {
  tree().select(0);
  // This unsaved tag shows that cancelling skips the save as well as the deletion: the tree keeps
  // seven tags while the table still has six rows.
  newTopLevelTag(tree());
  deleteThisTag(tree(), store(), m_dialogs);  // unscripted: Cancel
  EXPECT_EQ(m_dialogs.confirmations(), QStringList{kAskDelete});
  EXPECT_EQ(tree().itemCount(), 7);
  EXPECT_EQ(m_table.rows(), kSaved);
}

TEST_F(TagCommandsTest, DeleteWithNothingSelectedOnlySaves) {
  newTopLevelTag(tree());
  m_dialogs.confirmAnswers = {true};
  deleteThisTag(tree(), store(), m_dialogs);
  Rows expected = kSaved;
  // The tag added above had not been saved before, so its row at index 6 is the proof that the
  // command saved the tree.
  expected.emplace_back(-1, 6, "新标签");
  EXPECT_EQ(m_table.rows(), expected);
  EXPECT_TRUE(m_dialogs.notices().isEmpty());
}

TEST_F(TagCommandsTest, DeletingTheLastTagEmptiesTable) {
  tree().clear();
  tree().addItem(-1, gbk("唯一"));
  tree().select(0);
  m_dialogs.confirmAnswers = {true};
  deleteThisTag(tree(), store(), m_dialogs);
  EXPECT_EQ(tree().itemCount(), 0);
  // Saving an empty tree has to clear the old rows, not leave the table as it was.
  EXPECT_TRUE(m_table.rows().empty());
}

// A full disk: the save fails part-way or at its commit. The tree then shows what the table
// holds (the deleted tag back, a tag added since the last save gone) and the notice says the
// change was not kept; a second delete after the failure works on that tree.
TEST_F(TagCommandsTest, FailedDeleteSaveShowsTheStoredTreeAndSaysSo) {
  for (const bool atCommit : {false, true}) {
    SCOPED_TRACE(atCommit ? "commit" : "write");
    // The second pass starts from what the first left behind, a tree and table of five tags, so
    // both are put back to six.
    tree().clear();
    build(tree(), kTree);
    ASSERT_TRUE(saveTagTree(tree(), store()));
    newTopLevelTag(tree());
    testing::FailingStore failing(store());
    failing.failWrite = atCommit ? 0 : 3;  // the save's clear and first record go through
    failing.failCommit = atCommit;
    tree().select(1);
    testing::FakeDialogs dialogs;
    // One answer for the delete whose save fails and one for the delete after it.
    dialogs.confirmAnswers = {true, true};

    deleteThisTag(tree(), failing, dialogs);

    // In both passes the save had already cleared the table when it failed, so finding the six old
    // rows shows that the batch was rolled back.
    EXPECT_EQ(m_table.rows(), kSaved);
    EXPECT_EQ(outlineOf(tree()), kTree);
    ASSERT_EQ(dialogs.notices().size(), 1);
    EXPECT_TRUE(dialogs.notices()[0].startsWith(QStringLiteral("标签保存失败：")));
    EXPECT_TRUE(dialogs.notices()[0].contains(QStringLiteral("这次修改没有保存")))
        << dialogs.notices()[0].toStdString();

    // Index 5 is 乙 only if the tree was loaded again from the table. Had 甲一 and its child stayed
    // deleted, the tree would have no such index. This delete goes to the real store, so its save
    // succeeds and leaves five rows.
    tree().select(5);
    deleteThisTag(tree(), store(), dialogs);
    EXPECT_EQ(
        m_table.rows(),
        (Rows{{-1, 0, "甲"}, {0, 1, "甲一"}, {1, 2, "甲一a"}, {0, 3, "甲二"}, {0, 4, "甲三"}}));
    EXPECT_EQ(tree().itemCount(), 5);
  }
}

TEST_F(TagCommandsTest, ClearAllTagsEmptiesOnlyTheTree) {
  tree().select(2);
  clearAllTags(tree(), m_dialogs);  // Cancel
  EXPECT_EQ(outlineOf(tree()), kTree);
  m_dialogs.confirmAnswers = {true};
  clearAllTags(tree(), m_dialogs);
  EXPECT_EQ(m_dialogs.confirmations(), (QStringList{kAskClear, kAskClear}));
  EXPECT_EQ(tree().itemCount(), 0);
  EXPECT_EQ(tree().selectedTag(), -1);
  // Clearing does not save, so the table still holds the tags. A later command that saves the tree
  // would write the empty tree over them.
  EXPECT_EQ(m_table.rows(), kSaved);
  // The tags come back at the next start.
  m_table.reopen();
  // store() is called again here because reopen replaces the store object, and a reference taken
  // before it would dangle.
  loadTagTree(tree(), store());
  EXPECT_EQ(outlineOf(tree()), kTree);
}

TEST_F(TagCommandsTest, ClearAllTicksUnticksEverythingWithoutAsking) {
  // With nothing ticked yet, this call has to pass without effect.
  clearAllTicks(tree());
  // The ticks cover a tag with children, one two levels down and a top-level leaf, so clearing
  // only one level or branch would be noticed.
  for (int k : {0, 2, 5})
    tree().setTickState(k, 1);
  tree().select(3);
  clearAllTicks(tree());
  EXPECT_TRUE(tree().tickedTags().empty());
  EXPECT_EQ(tree().selectedTag(), 3);
  EXPECT_TRUE(m_dialogs.requests.empty());
  EXPECT_EQ(outlineOf(tree()), kTree);
}

}  // namespace
}  // namespace mirovane
