// The tag tree's mirror in a real tag table: save, load at start-up, hostile tables, renames
// through the widget and saves that fail part-way.
#include <climits>

#include <gtest/gtest.h>
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include "library/schema.h"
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
using testing::Row;
using testing::Rows;

// 22 bytes: cut to 10 whole characters. 21 bytes: 20 would split the ninth character.
const char* const kLong = "一二三四五六七八九十壹";
const char* const kLongCut = "一二三四五六七八九十";
// Three ASCII bytes and nine characters of two bytes make 3 + 18 = 21 bytes. Eight of the
// characters end at byte 19, and the ninth would need bytes 20 and 21, so 19 bytes are kept.
const char* const kOdd = "abc一二三四五六七八九";
const char* const kOddCut = "abc一二三四五六七八";

// An entry's position is its tag index and its number is the parent's index, so the list has to
// stay in pre-order for outlineOf to give it back unchanged. It holds four levels, both long texts
// and an empty one.
const Outline kTree = {
    {-1, "书"}, {0, kLong}, {1, "小说"}, {2, "长篇"}, {1, kOdd}, {0, "杂志"}, {-1, "音乐"}, {6, ""},
};

// Tree and table are joined only by explicit saves and loads, so a test can change one side and
// check what the other still holds.
class TagTableTest : public ::testing::Test {
 protected:
  TagTree& tree() { return *m_shown.tree; }
  // Restart: the start-up sequence again on the same data directory.
  void restart() {
    m_table.reopen();
    // Cleared by hand, so that whatever the tree shows afterwards has come from the table.
    tree().clear();
    loadTagTree(tree(), m_table.store());
  }

  testing::TagTableFixture m_table;
  testing::ShownTree m_shown;
};

TEST_F(TagTableTest, SaveThenStartUpGivesTheSameTree) {
  build(tree(), kTree);
  // Ticked so that the check after the restart can show that ticks are not stored.
  tree().setTickState(2, 1);
  ASSERT_TRUE(saveTagTree(tree(), m_table.store()));
  // Each row is parent index, own index and text. The ids are the pre-order positions 0 to 7, and
  // the empty text is stored like the others.
  EXPECT_EQ(m_table.rows(), (Rows{{-1, 0, "书"},
                                  {0, 1, kLongCut},
                                  {1, 2, "小说"},
                                  {2, 3, "长篇"},
                                  {1, 4, kOddCut},
                                  {0, 5, "杂志"},
                                  {-1, 6, "音乐"},
                                  {6, 7, ""}}));
  // The tree keeps the whole texts and its ticks until the program ends.
  EXPECT_EQ(tree().textOf(1), gbk(kLong));
  EXPECT_EQ(tree().tickStateOf(2), 1);

  restart();
  Outline expected = kTree;
  // Only tags 1 and 4 come back changed, because their texts were cut on saving. Shape, order and
  // the empty label survive.
  expected[1].second = kLongCut;
  expected[4].second = kOddCut;
  EXPECT_EQ(outlineOf(tree()), expected);
  EXPECT_TRUE(tree().tickedTags().empty());
  // Every tag with children is expanded after loading.
  const QTreeView* widget = tree().widget();
  EXPECT_TRUE(widget->isExpanded(testing::itemAt(widget, {0})));
  EXPECT_TRUE(widget->isExpanded(testing::itemAt(widget, {0, 0})));
  EXPECT_TRUE(widget->isExpanded(testing::itemAt(widget, {0, 0, 0})));
  EXPECT_TRUE(widget->isExpanded(testing::itemAt(widget, {1})));
  // Row path {0, 1} is tag 5, which has no children. The four paths above are tags 0, 1, 2 and 6,
  // which do.
  EXPECT_FALSE(widget->isExpanded(testing::itemAt(widget, {0, 1})));
}

// Progress is told before the first record; answering false (the window is closing) ends the
// load there, answering true loads the whole tree.
TEST_F(TagTableTest, LoadingStopsWhereProgressSaysSo) {
  build(tree(), kTree);
  ASSERT_TRUE(saveTagTree(tree(), m_table.store()));
  m_table.reopen();
  Outline expected = kTree;
  expected[1].second = kLongCut;
  expected[4].second = kOddCut;
  // The refused load comes first, so the full load after it also shows that stopping did no harm
  // to the table.
  for (bool goOn : {false, true}) {
    SCOPED_TRACE(goOn);
    tree().clear();
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    loadTagTree(tree(), m_table.store(), [&](std::int64_t done, std::int64_t total) {
      calls.emplace_back(done, total);
      return goOn;
    });
    // A single call with 0 done of 8 is expected in both rounds: a table this small gives no
    // further report, even when the load runs to its end.
    const std::vector<std::pair<std::int64_t, std::int64_t>> told{
        {0, static_cast<std::int64_t>(kTree.size())}};
    EXPECT_EQ(calls, told);
    EXPECT_EQ(outlineOf(tree()), goOn ? expected : Outline{});
  }
  EXPECT_EQ(m_table.rows().size(), kTree.size());
}

// A filled table is saved first, so that the empty result proves that saving removes the old
// records and does not merely add none.
TEST_F(TagTableTest, EmptyTreeGivesEmptyTableAndBack) {
  build(tree(), kTree);
  ASSERT_TRUE(saveTagTree(tree(), m_table.store()));
  tree().clear();
  ASSERT_TRUE(saveTagTree(tree(), m_table.store()));
  EXPECT_TRUE(m_table.rows().empty());
  restart();
  EXPECT_EQ(tree().itemCount(), 0);
}

// One table as another program might have left it: the raw records to append, and the outline
// expected after loading, listed by tag index.
struct HostileCase {
  const char* name;
  Rows table;
  Outline loaded;
};
// GoogleTest calls this to describe the parameter in its messages. Without it the struct would be
// printed as raw bytes.
void PrintTo(const HostileCase& c, std::ostream* os) {
  *os << c.name;
}

class HostileTableTest : public TagTableTest, public ::testing::WithParamInterface<HostileCase> {};

// A record's parent number is taken as a position among the tags loaded so far and is not matched
// against ids. In the last case all ids are 0, yet parent 1 still finds the second tag.
TEST_P(HostileTableTest, LoadsInRecordOrderAndTheNextSaveRenumbers) {
  const HostileCase& c = GetParam();
  m_table.append(c.table);
  restart();
  EXPECT_EQ(outlineOf(tree()), c.loaded);
  ASSERT_TRUE(saveTagTree(tree(), m_table.store()));
  Rows renumbered;
  // The new id is the tag index k, whatever the table held before. In the first case the ids 5, 3
  // and 1 become 0, 1 and 2.
  for (int k = 0; k < static_cast<int>(c.loaded.size()); ++k)
    renumbered.emplace_back(c.loaded[k].first, k, c.loaded[k].second);
  EXPECT_EQ(m_table.rows(), renumbered);
}

// In the first case 丙 goes under 甲 and moves 乙 from index 1 to 2. In the second, 甲 names parent 1
// while the tree is empty and 丙 names 3 when only 0 and 1 exist, so both become top-level tags,
// while 乙 finds its parent 0. A tag naming its own index fails in the same way, since it is not in
// the tree yet.
INSTANTIATE_TEST_SUITE_P(
    Tables, HostileTableTest,
    ::testing::Values(
        HostileCase{"OutOfIndexOrder",
                    {{-1, 5, "甲"}, {-1, 3, "乙"}, {0, 1, "丙"}},
                    {{-1, "甲"}, {0, "丙"}, {-1, "乙"}}},
        HostileCase{"ParentNotYetPresent",
                    {{1, 0, "甲"}, {0, 1, "乙"}, {3, 2, "丙"}},
                    {{-1, "甲"}, {0, "乙"}, {-1, "丙"}}},
        HostileCase{"OwnIndexAsParent", {{0, 0, "甲"}, {1, 1, "乙"}}, {{-1, "甲"}, {-1, "乙"}}},
        HostileCase{"NegativeAndHugeParents",
                    {{-1, 0, "甲"}, {-7, 1, "乙"}, {INT_MAX, 2, "丙"}, {INT_MIN, 3, "丁"}},
                    {{-1, "甲"}, {-1, "乙"}, {-1, "丙"}, {-1, "丁"}}},
        HostileCase{
            "EmptyTexts", {{-1, 0, ""}, {0, 1, ""}, {1, 9, ""}}, {{-1, ""}, {0, ""}, {1, ""}}},
        HostileCase{"DuplicateIdsAndTexts",
                    {{-1, 0, "同"}, {-1, 0, "同"}, {1, 0, "同"}},
                    {{-1, "同"}, {-1, "同"}, {1, "同"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TagTableTest, NothingHappensWithoutATagTable) {
  // Only the file-tag table is open: loading adds nothing, saving fails and touches nothing.
  testing::TempDir other;
  auto store = makeSqliteTableStore();
  auto fields = emptyFieldDescriptionList();
  startupOpen(*store, fields, other.path());
  // Closing everything after the start-up opening lets the test open the file-tag table alone, so
  // that there is no open tag table to select.
  store->closeAllTables();
  ASSERT_TRUE(store->openTable(fileTagTablePath(other.path())));
  const std::array<FieldValue, 3> record{FieldValue(std::string("h")), FieldValue(std::string("p")),
                                         FieldValue(std::string("t"))};
  // This record is a marker: a save that cleared whichever table happened to be selected would
  // bring the final count to 0.
  ASSERT_TRUE(store->addRecord(record));
  loadTagTree(tree(), *store);
  EXPECT_EQ(tree().itemCount(), 0);
  tree().addItem(-1, gbk("甲"));
  std::string reason;
  EXPECT_FALSE(saveTagTree(tree(), *store, &reason));
  EXPECT_FALSE(reason.empty());
  // Selected again so that the count refers to this table, whatever the failed save left selected.
  ASSERT_TRUE(store->selectTable(schema::kFileTagTable));
  EXPECT_EQ(store->recordCount(), 1);
}

// Renames through the widget with commitRename as the label-edit handler.
class RenameTest : public TagTableTest {
 protected:
  // Tree and table start out equal, so any later difference between them comes from what the test
  // does.
  void SetUp() override {
    build(tree(), {{-1, "书"}, {0, "小说"}, {-1, "音乐"}});
    ASSERT_TRUE(saveTagTree(tree(), m_table.store()));
    // Tag 1 is a child, and it must be visible for its text rectangle to be clickable.
    tree().widget()->expandAll();
    // The handler reads m_store when the signal arrives, not when it is connected, so a test can
    // still switch to another store after SetUp.
    QObject::connect(&tree(), &TagTree::labelEditFinished, &tree(),
                     [this](int) { commitRename(tree(), *m_store, m_dialogs); });
  }
  // Opens the editor on tag index, types text and ends with key.
  void rename(int index, const QString& text, Qt::Key key) {
    QWidget* viewport = tree().widget()->viewport();
    // Two clicks are needed: the first selects the tag, and only a click on the text of the
    // selected tag opens the editor.
    QTest::mouseClick(viewport, Qt::LeftButton, {}, tree().textRect(index).center());
    QTest::mouseClick(viewport, Qt::LeftButton, {}, tree().textRect(index).center());
    QLineEdit* editor = testing::openEditor(tree().widget());
    // A failed assertion here leaves only this helper. The test goes on and fails at its own
    // checks.
    ASSERT_NE(editor, nullptr);
    editor->setText(text);
    QTest::keyClick(editor, key);
    // Lets events queued by the closing editor run before the caller looks at the results.
    QApplication::processEvents();
  }

  // The store that renames are saved to. A test may point it at a wrapper, which has to live until
  // its last rename is done.
  TableStore* m_store = &m_table.store();
  testing::FakeDialogs m_dialogs;
};

TEST_F(RenameTest, EnterStoresTheEditedTextAndTheWholeTree) {
  tree().addItem(0, gbk("诗"));  // not yet saved: the rename saves it too
  rename(1, QStringLiteral("短篇小说"), Qt::Key_Return);
  // 诗 joins 书 after 小说 and takes index 2, so 音乐 moves from 2 to 3 and its stored id follows.
  EXPECT_EQ(m_table.rows(),
            (Rows{{-1, 0, "书"}, {0, 1, "短篇小说"}, {0, 2, "诗"}, {-1, 3, "音乐"}}));
  EXPECT_EQ(tree().textOf(1), gbk("短篇小说"));
  EXPECT_TRUE(m_dialogs.requests.empty());
}

TEST_F(RenameTest, SavesWithTheOldTextThenWritesTheEditedOne) {
  testing::FailingStore wrapped(m_table.store());
  m_store = &wrapped;
  rename(1, QStringLiteral("诗"), Qt::Key_Return);
  // The handler runs before the tree takes the new text, so the full save still writes 小说, and the
  // renamed tag's record is then found and overwritten. One begin and one commit enclose both
  // steps, so they are kept or lost together.
  EXPECT_EQ(wrapped.log,
            (std::vector<std::string>{"begin", "clear", "add -1 0 书", "add 0 1 小说",
                                      "add -1 2 音乐", "find 1", "write 诗", "commit"}));
}

TEST_F(RenameTest, EscapeRewritesTheTableUnchanged) {
  // Emptied behind the tree's back: the abandoned edit still writes the tree back.
  m_table.store().selectTable(schema::kTagTable);
  m_table.store().clearTable();
  // Escape reports the end of the edit too, with the old text as the edited one, so the handler
  // saves the whole tree as it was.
  rename(2, QStringLiteral("别的"), Qt::Key_Escape);
  EXPECT_EQ(m_table.rows(), (Rows{{-1, 0, "书"}, {0, 1, "小说"}, {-1, 2, "音乐"}}));
  EXPECT_EQ(tree().textOf(2), gbk("音乐"));
}

TEST_F(RenameTest, EmptyAndLongTexts) {
  rename(2, QString(), Qt::Key_Return);
  EXPECT_EQ(std::get<2>(m_table.rows()[2]), "");
  EXPECT_EQ(tree().textOf(2), "");
  rename(0, QString::fromUtf8(kOdd), Qt::Key_Return);
  // The cut applies to the record alone: the tree keeps all 21 bytes.
  EXPECT_EQ(std::get<2>(m_table.rows()[0]), kOddCut);
  EXPECT_EQ(tree().textOf(0), gbk(kOdd));
}

TEST_F(RenameTest, TextGbkCannotHoldIsRefused) {
  // The emoji has no GBK code. The whole edit is refused, not just that character, so the old name
  // stays in both tree and table.
  rename(1, QStringLiteral("小说\U0001F4D6"), Qt::Key_Return);
  EXPECT_EQ(m_table.rows(), (Rows{{-1, 0, "书"}, {0, 1, "小说"}, {-1, 2, "音乐"}}));
  EXPECT_EQ(tree().textOf(1), gbk("小说"));
  ASSERT_EQ(m_dialogs.notices().size(), 1);
  EXPECT_EQ(m_dialogs.notices()[0], QStringLiteral("标签名中有无法保存的字符，标签名未修改"));
}

TEST_F(RenameTest, FailedSaveKeepsTheTableAndSaysSo) {
  testing::FailingStore wrapped(m_table.store());
  wrapped.failWrite = 3;  // clear, the first record, then the second record fails
  m_store = &wrapped;
  rename(1, QStringLiteral("诗"), Qt::Key_Return);
  // The clear and the first record had already gone through, so finding the old rows shows that
  // the whole save was undone.
  EXPECT_EQ(m_table.rows(), (Rows{{-1, 0, "书"}, {0, 1, "小说"}, {-1, 2, "音乐"}}));
  ASSERT_EQ(m_dialogs.notices().size(), 1);
  EXPECT_TRUE(m_dialogs.notices()[0].startsWith(QStringLiteral("标签保存失败")));
  // The tree shows the stored text, not the edit that was not kept.
  EXPECT_EQ(outlineOf(tree()), (testing::Outline{{-1, "书"}, {0, "小说"}, {-1, "音乐"}}));
}

// A save whose writes fail part-way leaves the previous table as it was.
struct FailureCase {
  const char* name;
  int failWrite;  // the save's writes: the clear, then one record per tag
  bool failCommit;
};
void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class AtomicSaveTest : public TagTableTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(AtomicSaveTest, PreviousTableSurvives) {
  build(tree(), kTree);
  ASSERT_TRUE(saveTagTree(tree(), m_table.store()));
  const Rows before = m_table.rows();

  // Tags 1 to 4 go and one is added, leaving 8 - 4 + 1 = 5. The save then makes six writes: the
  // clear and five records.
  tree().deleteItem(1);
  tree().addItem(-1, gbk("新的"));
  testing::FailingStore wrapped(m_table.store());
  wrapped.failWrite = GetParam().failWrite;
  wrapped.failCommit = GetParam().failCommit;
  std::string reason;
  EXPECT_FALSE(saveTagTree(tree(), wrapped, &reason));
  EXPECT_NE(reason.find("injected failure"), std::string::npos) << reason;
  EXPECT_EQ(m_table.rows(), before);
  // Opening the table afresh shows that the old rows are also what is on disk, not just what the
  // open store reports.
  m_table.reopen();
  EXPECT_EQ(m_table.rows(), before);

  // The store is usable again: the next save goes through.
  ASSERT_TRUE(saveTagTree(tree(), m_table.store()));
  EXPECT_EQ(m_table.rows().size(), 5u);
}

// Of the six writes, numbers 1, 2, 4 and 6 fail in turn. The last case fails no write, so the
// error comes only at the commit, when all the new records have been written.
INSTANTIATE_TEST_SUITE_P(Failures, AtomicSaveTest,
                         ::testing::Values(FailureCase{"Clear", 1, false},
                                           FailureCase{"FirstRecord", 2, false},
                                           FailureCase{"MiddleRecord", 4, false},
                                           FailureCase{"LastRecord", 6, false},
                                           FailureCase{"Commit", 0, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirovane
