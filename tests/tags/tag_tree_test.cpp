// The tag tree over a real, shown tree view: index operations and the mouse and keyboard
// behaviour the commands rely on.
#include <climits>

#include <gtest/gtest.h>
#include <QApplication>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "tests/tags/tag_test_support.h"

namespace mirovane {
namespace {

using testing::build;
using testing::gbk;
using testing::Outline;
using testing::outlineOf;
using testing::shownText;

// The indices are 动物 0, 猫 1, 小猫 2, 狗 3 and 植物 4. The tests name tags by these numbers, so a change
// here shifts their expectations.
const Outline kAnimals = {
    {-1, "动物"}, {0, "猫"}, {1, "小猫"}, {0, "狗"}, {-1, "植物"},
};

// Each test starts with the five tags above, fully expanded in a shown window, and drives them
// through the TagTree or with simulated mouse and keyboard input.
class TagTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    build(tree(), kAnimals);
    // Items inside a collapsed branch have no place on the screen, so there would be nothing to
    // click at their rectangles.
    widget()->expandAll();
  }
  TagTree& tree() { return *m_shown.tree; }
  QTreeView* widget() { return m_shown.widget; }
  QWidget* viewport() { return widget()->viewport(); }

  QLineEdit* editor() { return testing::openEditor(widget()); }
  // Aims at the label and not the check box, because the two react differently: a click on the
  // label selects or edits, one on the box ticks.
  void clickText(int index) {
    QTest::mouseClick(viewport(), Qt::LeftButton, {}, tree().textRect(index).center());
  }

  testing::ShownTree m_shown;
};

TEST_F(TagTreeTest, IndicesArePreOrderPositions) {
  EXPECT_EQ(outlineOf(tree()), kAnimals);
  EXPECT_EQ(tree().itemCount(), 5);
  // Indices that name no item.
  for (int bad : {-1, 5, INT_MAX, INT_MIN}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(tree().parentOf(bad), -1);
    EXPECT_EQ(tree().textOf(bad), "");
    EXPECT_EQ(tree().tickStateOf(bad), -1);
    tree().deleteItem(bad);
    tree().expand(bad);
    tree().setTickState(bad, 1);
  }
  EXPECT_EQ(outlineOf(tree()), kAnimals);
}

TEST_F(TagTreeTest, AddedItemGoesAfterItsParentsSubtreeAndRenumbersLaterItems) {
  struct Case {
    const char* name;
    int parent;
    int expectedIndex;
  };
  // The sub-tree of 动物 fills indices 1 to 3, so its new child gets 4 and 植物 moves to 5. A child of
  // 小猫 at 2 gets 3. Parents outside 0 to 4 mean a new top-level tag at the end, index 5.
  const Case cases[] = {
      {"child of a parent with a sub-tree", 0, 4},
      {"child of a leaf", 2, 3},
      {"no parent", -1, 5},
      {"parent past the end", 5, 5},
      {"huge parent", INT_MAX, 5},
      {"negative parent", -9, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each case, since a tag left from the case before would shift the expected
    // indices.
    tree().clear();
    build(tree(), kAnimals);
    const int added = tree().addItem(c.parent, gbk("新"));
    EXPECT_EQ(added, c.expectedIndex);
    EXPECT_EQ(tree().textOf(added), gbk("新"));
    // A parent number that names no tag reads back as -1. A real parent comes before its new
    // child, so its own index does not change.
    EXPECT_EQ(tree().parentOf(added), c.parent >= 0 && c.parent < 5 ? c.parent : -1);
    EXPECT_EQ(tree().tickStateOf(added), 0);
    EXPECT_EQ(tree().selectedTag(), -1);
    EXPECT_EQ(tree().itemCount(), 6);
    // The item that had index expectedIndex before moved up by one.
    if (c.expectedIndex < 5) {
      // For expected index 4, 植物 must now be found at 5. When the new tag is last nothing has
      // moved, and the list has no entry to compare with.
      EXPECT_EQ(tree().textOf(c.expectedIndex + 1), gbk(kAnimals[c.expectedIndex].second.c_str()));
    }
  }
}

TEST_F(TagTreeTest, DeleteRemovesTheSubtreeAndRenumbers) {
  // Indices 1 and 2 go together, so 狗 moves from 3 to 1 and 植物 from 4 to 2.
  tree().deleteItem(1);  // 猫 with 小猫
  EXPECT_EQ(outlineOf(tree()), (Outline{{-1, "动物"}, {0, "狗"}, {-1, "植物"}}));
  tree().deleteItem(0);
  EXPECT_EQ(outlineOf(tree()), (Outline{{-1, "植物"}}));
  tree().clear();
  EXPECT_EQ(tree().itemCount(), 0);
  // Numbering starts at 0 again once the tree is empty.
  EXPECT_EQ(tree().addItem(-1, gbk("甲")), 0);
}

TEST_F(TagTreeTest, ChangesMadeDirectlyToTheWidgetAreSeen) {
  // Asked before the change, so that index data kept from this call and not refreshed would show
  // up in the checks below.
  EXPECT_EQ(tree().itemCount(), 5);
  QAbstractItemModel* model = widget()->model();
  // The blank row becomes the first child of 动物 with index 1, which moves 猫 from 1 to 2.
  ASSERT_TRUE(model->insertRow(0, testing::itemAt(widget(), {0})));
  EXPECT_EQ(tree().itemCount(), 6);
  EXPECT_EQ(tree().parentOf(1), 0);
  EXPECT_EQ(tree().textOf(2), gbk("猫"));
  // This is row 1 of the top level, the leaf 植物, and not the tag with index 1. One item goes and
  // five remain.
  ASSERT_TRUE(model->removeRow(1));
  EXPECT_EQ(tree().itemCount(), 5);
}

TEST_F(TagTreeTest, TextIsHeldWholeAsGbkBytes) {
  // Longer than any table field, and bytes that are not valid GBK: kept as given.
  const std::string longText = gbk("一个比二十个字节长得多的标签名称");
  const std::string damaged = std::string("\x81", 1) + "a";
  const int a = tree().addItem(-1, longText);
  const int b = tree().addItem(-1, damaged);
  EXPECT_EQ(tree().textOf(a), longText);
  EXPECT_EQ(tree().textOf(b), damaged);
  // The label shows the whole text as well. Row {2} is the third top-level tag, after 动物 and 植物.
  EXPECT_EQ(shownText(widget(), {2}), QStringLiteral("一个比二十个字节长得多的标签名称"));
}

TEST_F(TagTreeTest, TicksBelongToOneItemAndAreListedInIndexOrder) {
  EXPECT_TRUE(tree().tickedTags().empty());
  // Ticked in the order 4, 0, 2, so that a list kept in order of ticking would fail the
  // comparison.
  tree().setTickState(4, 1);
  tree().setTickState(0, 1);
  tree().setTickState(2, 1);
  EXPECT_EQ(tree().tickedTags(), (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(tree().tickStateOf(1), 0);  // a ticked parent does not tick its children
  tree().setTickState(0, 0);
  EXPECT_EQ(tree().tickedTags(), (std::vector<int>{2, 4}));
}

// The view reads and writes ticks and texts through the model; each change must reach the
// tree and be announced, or the view paints a stale check box or label.
TEST_F(TagTreeTest, TicksAndTextsGoThroughTheModelBothWays) {
  QAbstractItemModel* model = widget()->model();
  const QModelIndex second = model->index(1, 0);  // the second top-level tag, index 4
  ASSERT_EQ(model->data(second, Qt::DisplayRole).toString(), shownText(widget(), {1}));
  // Counts one announcement for each real change, from whichever side it comes: 1 after the tick
  // through the tree, 2 after the untick through the model, still 2 after setting the same state
  // again, and 3 after the new text.
  QSignalSpy changed(model, &QAbstractItemModel::dataChanged);

  tree().setTickState(4, 1);
  EXPECT_EQ(model->data(second, Qt::CheckStateRole).toInt(), Qt::Checked);
  EXPECT_EQ(changed.count(), 1);
  ASSERT_TRUE(model->setData(second, Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_EQ(tree().tickStateOf(4), 0);
  EXPECT_EQ(changed.count(), 2);
  tree().setTickState(4, 0);  // no change, nothing announced
  EXPECT_EQ(changed.count(), 2);

  ASSERT_TRUE(model->setData(second, QStringLiteral("鱼"), Qt::EditRole));
  // The model was given a QString, while the tree hands the same text out as GBK bytes.
  EXPECT_EQ(tree().textOf(4), gbk("鱼"));
  EXPECT_EQ(model->data(second, Qt::EditRole).toString(), QStringLiteral("鱼"));
  EXPECT_EQ(changed.count(), 3);
}

TEST_F(TagTreeTest, ClickOnCheckBoxTogglesAndSelects) {
  // Another tag is selected first, so the click has to do both things: tick tag 3 and move the
  // selection to it.
  tree().select(4);
  QTest::mouseClick(viewport(), Qt::LeftButton, {}, tree().checkBoxRect(3).center());
  EXPECT_EQ(tree().tickStateOf(3), 1);
  EXPECT_EQ(tree().selectedTag(), 3);
  EXPECT_EQ(editor(), nullptr);
  // A second click on the check box of the now selected tag unticks it and opens no editor.
  QTest::mouseClick(viewport(), Qt::LeftButton, {}, tree().checkBoxRect(3).center());
  // Queued events run first, so that an editor opened through them would be noticed.
  QApplication::processEvents();
  EXPECT_EQ(tree().tickStateOf(3), 0);
  EXPECT_EQ(editor(), nullptr);
  EXPECT_TRUE(tree().tickedTags().empty());
}

TEST_F(TagTreeTest, SpaceTogglesTheSelectedTag) {
  widget()->setFocus();
  tree().select(2);
  QTest::keyClick(widget(), Qt::Key_Space);
  EXPECT_EQ(tree().tickedTags(), std::vector<int>{2});
  QTest::keyClick(widget(), Qt::Key_Space);
  EXPECT_TRUE(tree().tickedTags().empty());
  tree().select(-1);
  EXPECT_EQ(tree().selectedTag(), -1);
  // With no tag selected, the key has nothing to act on and must not tick any tag.
  QTest::keyClick(widget(), Qt::Key_Space);
  EXPECT_TRUE(tree().tickedTags().empty());
}

TEST_F(TagTreeTest, EditOpensOnlyOnAClickOnTheSelectedTagsText) {
  clickText(3);  // selects
  QApplication::processEvents();
  EXPECT_EQ(tree().selectedTag(), 3);
  EXPECT_EQ(editor(), nullptr);
  // A double click on an unselected tag only selects it. The single click that follows finds tag 4
  // already selected and therefore opens the editor.
  QTest::mouseDClick(viewport(), Qt::LeftButton, {}, tree().textRect(4).center());
  QApplication::processEvents();
  EXPECT_EQ(tree().selectedTag(), 4);
  EXPECT_EQ(editor(), nullptr);
  clickText(4);
  ASSERT_NE(editor(), nullptr);
  EXPECT_EQ(editor()->text(), QStringLiteral("植物"));
}

// Ends an open edit in one of the ways a user can.
enum class EditEnd { Enter, Escape, FocusLeaves };

// One way to end an edit. When refused is set, takesText is false, since a refused text never
// reaches the item.
struct EditCase {
  const char* name;
  QString typed;
  EditEnd end;
  bool takesText;  // the item ends with the typed text
  bool refused;
};
void PrintTo(const EditCase& c, std::ostream* os) {
  *os << c.name;
}

class TagTreeEditTest : public TagTreeTest, public ::testing::WithParamInterface<EditCase> {};

// Handlers such as commitRename rely on this order: during the signal the tree still holds the old
// text while editedText gives the new one, and the item changes only after the handler returns.
TEST_P(TagTreeEditTest, EndOfEditReportsBeforeTheTextChanges) {
  const EditCase& c = GetParam();
  // A second input field in the same window, so that the FocusLeaves case has somewhere to move
  // the focus.
  QLineEdit other(m_shown.window.get());
  other.show();
  struct Seen {
    int index;
    std::string edited;
    std::string current;
    bool refused;
  };
  std::vector<Seen> seen;
  // The values are copied while the signal is being handled, because editedText and editRefused
  // are reset afterwards and the item's text may change.
  QObject::connect(&tree(), &TagTree::labelEditFinished, [&](int index) {
    seen.push_back({index, tree().editedText(), tree().textOf(index), tree().editRefused()});
  });

  // The first click selects tag 1, and the second, on the selected tag's text, opens the editor.
  clickText(1);
  clickText(1);
  ASSERT_NE(editor(), nullptr);
  editor()->setText(c.typed);
  switch (c.end) {
    case EditEnd::Enter:
      QTest::keyClick(editor(), Qt::Key_Return);
      break;
    case EditEnd::Escape:
      QTest::keyClick(editor(), Qt::Key_Escape);
      break;
    case EditEnd::FocusLeaves:
      other.setFocus();
      break;
  }
  QApplication::processEvents();

  // One report per edit, although closing an editor with a key can also take the focus from it.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].index, 1);
  EXPECT_EQ(seen[0].current, gbk("猫"));  // not yet changed while handled
  // An abandoned or refused edit reports the old text as the edited one, so a handler that stores
  // editedText then changes nothing.
  const std::string typedGbk = c.takesText ? gbk(c.typed.toUtf8().constData()) : gbk("猫");
  EXPECT_EQ(seen[0].edited, typedGbk);
  EXPECT_EQ(seen[0].refused, c.refused);
  EXPECT_EQ(tree().textOf(1), typedGbk);
  EXPECT_EQ(shownText(widget(), {0, 0}), c.takesText ? c.typed : QStringLiteral("猫"));
  EXPECT_EQ(tree().editedText(), "");
  EXPECT_FALSE(tree().editRefused());
  EXPECT_EQ(editor(), nullptr);
  EXPECT_EQ(outlineOf(tree()).size(), kAnimals.size());
}

// An empty name is an ordinary result and is accepted, not treated as a cancelled edit. The emoji
// in the last case has no GBK code, so that text is refused and 猫 stays.
INSTANTIATE_TEST_SUITE_P(
    Ends, TagTreeEditTest,
    ::testing::Values(
        EditCase{"Enter", QStringLiteral("老虎"), EditEnd::Enter, true, false},
        EditCase{"FocusLeaves", QStringLiteral("老虎"), EditEnd::FocusLeaves, true, false},
        EditCase{"Escape", QStringLiteral("老虎"), EditEnd::Escape, false, false},
        EditCase{"EmptyText", QString(), EditEnd::Enter, true, false},
        EditCase{"NotGbk", QStringLiteral("猫\U0001F600"), EditEnd::Enter, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TagTreeTest, TabDoesNotMoveTheEditToAnotherTag) {
  int reports = 0;
  QObject::connect(&tree(), &TagTree::labelEditFinished, [&](int) { ++reports; });
  clickText(0);
  clickText(0);
  ASSERT_NE(editor(), nullptr);
  QTest::keyClick(editor(), Qt::Key_Tab);
  QApplication::processEvents();
  // By default Tab in a Qt item view commits the edit and opens an editor on the next item. Here
  // the edit must stay open on the same tag, unreported until Enter ends it.
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(tree().selectedTag(), 0);
  ASSERT_NE(editor(), nullptr);
  QTest::keyClick(editor(), Qt::Key_Return);
  QApplication::processEvents();
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(tree().selectedTag(), 0);
}

TEST_F(TagTreeTest, RightPressSelectsTheItemUnderItOrKeepsTheSelection) {
  QSignalSpy spy(&tree(), &TagTree::rightPressed);
  tree().select(4);
  const QPoint onItem = tree().textRect(2).center();
  QTest::mousePress(viewport(), Qt::RightButton, {}, onItem);
  QTest::mouseRelease(viewport(), Qt::RightButton, {}, onItem);
  EXPECT_EQ(tree().selectedTag(), 2);
  // The press alone sends the signal, as the release adds no second one. The position it carries
  // is in screen coordinates, although the press is given in those of the viewport.
  ASSERT_EQ(spy.count(), 1);
  EXPECT_EQ(spy.at(0).at(0).toPoint(), viewport()->mapToGlobal(onItem));

  const QPoint onCheckBox = tree().checkBoxRect(3).center();
  QTest::mousePress(viewport(), Qt::RightButton, {}, onCheckBox);
  EXPECT_EQ(tree().selectedTag(), 3);
  // A right press on a check box selects the tag like any other press on it, but must not tick it.
  EXPECT_EQ(tree().tickStateOf(3), 0);

  // A point 5 pixels above the lower edge, beneath the five rows. The assertion makes sure that no
  // item lies there.
  const QPoint empty(20, viewport()->height() - 5);
  ASSERT_FALSE(widget()->indexAt(empty).isValid());
  QTest::mousePress(viewport(), Qt::RightButton, {}, empty);
  EXPECT_EQ(tree().selectedTag(), 3);
  // The three presses so far were on a text, on a check box and on the empty area, and each was
  // reported.
  ASSERT_EQ(spy.count(), 3);
  EXPECT_EQ(spy.at(2).at(0).toPoint(), viewport()->mapToGlobal(empty));

  tree().select(-1);
  // With no selection to keep, a press on the empty area leaves none and is still reported.
  QTest::mousePress(viewport(), Qt::RightButton, {}, empty);
  EXPECT_EQ(tree().selectedTag(), -1);
  EXPECT_EQ(spy.count(), 4);
}

TEST_F(TagTreeTest, ADeepTagScrollsSidewaysIntoViewUncut) {
  tree().clear();
  // Each tag becomes the child of the one before, so the chain is six levels deep and ends with
  // deepest at index 5.
  int deepest = -1;
  for (const char* text : {"一层", "二层", "三层", "四层", "五层", "第六层的标签名称"})
    deepest = tree().addItem(deepest, gbk(text));
  widget()->expandAll();
  QApplication::processEvents();  // the view lays out its items and column
  const QString label = QStringLiteral("第六层的标签名称");
  const int labelWidth = widget()->fontMetrics().horizontalAdvance(label);
  // The tree is too narrow for the label at its depth.
  ASSERT_GT(6 * widget()->indentation() + labelWidth, viewport()->width());

  QScrollBar* bar = widget()->horizontalScrollBar();
  bar->setValue(bar->maximum());
  // The rectangle is relative to the viewport and moves with scrolling, so it has to be read after
  // the bar is set.
  const QRect text = tree().textRect(deepest);
  EXPECT_TRUE(viewport()->rect().contains(text)) << text.x() << "," << text.right();
  EXPECT_GE(text.width(), labelWidth);  // shown whole, not cut to "第…"

  // And back at the left the top-level tag shows again.
  bar->setValue(0);
  EXPECT_TRUE(viewport()->rect().contains(tree().textRect(0)));
}

TEST_F(TagTreeTest, ChoosingADeepTagWithTheKeyboardBringsItsLabelIntoView) {
  tree().clear();
  int deepest = -1;
  for (const char* text : {"一层", "二层", "三层", "四层", "五层", "第六层的标签名称"})
    deepest = tree().addItem(deepest, gbk(text));
  widget()->expandAll();
  QApplication::processEvents();
  ASSERT_GT(widget()->horizontalScrollBar()->maximum(), 0);  // too narrow for the deep label

  widget()->setFocus();
  // Starts one tag above, so that a single Down key reaches the deepest tag and it is the key
  // press that has to bring it into view.
  tree().select(deepest - 1);
  QTest::keyClick(widget(), Qt::Key_Down);
  ASSERT_EQ(tree().selectedTag(), deepest);
  // Box and label are checked as one area, since scrolling just far enough for the text could
  // leave the box outside.
  const QRect shown = tree().checkBoxRect(deepest).united(tree().textRect(deepest));
  EXPECT_TRUE(viewport()->rect().contains(shown)) << shown.x() << "," << shown.right();

  // A click on a check box whose label is cut ticks it: the view does not move under the click.
  widget()->horizontalScrollBar()->setValue(0);
  // With tag 0 selected, the click also changes the selection, which is when a view might scroll
  // to the label and move the box away between press and release.
  tree().select(0);
  // Read after scrolling to the left, where the box must already be visible for the click to hit
  // it.
  const QRect box = tree().checkBoxRect(deepest);
  ASSERT_TRUE(viewport()->rect().contains(box));
  QTest::mouseClick(viewport(), Qt::LeftButton, {}, box.center());
  EXPECT_EQ(tree().tickStateOf(deepest), 1);
  EXPECT_EQ(tree().selectedTag(), deepest);

  // Back up to the top-level tag: the view returns to the left.
  for (int k = 0; k < deepest; ++k)
    QTest::keyClick(widget(), Qt::Key_Up);
  // deepest is 5, so five Up keys lead from it to index 0.
  ASSERT_EQ(tree().selectedTag(), 0);
  EXPECT_TRUE(viewport()->rect().contains(tree().checkBoxRect(0)));
}

}  // namespace
}  // namespace mirovane
