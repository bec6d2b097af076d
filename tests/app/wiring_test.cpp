// The window's events reaching their handlers as the program ships them: the tag tree and its
// menu, the result list's right press and menu, the hover hints, the import buttons, and
// closing while a tag is being renamed.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <QAction>
#include <QCursor>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include "app/hover_hint.h"
#include "tagging/qt/result_list_view.h"
#include "tagging/qt/tag_search.h"
#include "tags/qt/tag_tree.h"
#include "tests/app/window_fixture.h"
#include "tests/support/gbk.h"
#include "tests/support/qt_print.h"
#include "tests/support/store_fixture.h"

namespace mirovane {
namespace {

using testing::gbk;
using testing::WindowTest;

class WiringTest : public WindowTest {
 protected:
  void SetUp() override {
    showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  TagTree& tree() { return features->tagTree(); }
  HoverHints& hints() { return features->hoverHints(); }

  // Clicks a menu entry the way a user does, the menu being open.
  static void choose(QMenu* menu, QAction* action) {
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    const QPoint centre = menu->actionGeometry(action).center();
    QTest::mouseMove(menu, centre);
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, centre);
  }

  // A left double-click as the toolkit delivers it: press, release, double-click, release.
  // (QTest::mouseDClick leaves out what item views need to see.)
  static void doubleClick(QWidget* widget, const QPoint& at) {
    const QPointF local(at);
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                              QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
      const Qt::MouseButtons held =
          type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
      QMouseEvent event(type, local, QPointF(widget->mapToGlobal(at)), Qt::LeftButton, held,
                        Qt::NoModifier);
      QApplication::sendEvent(widget, &event);
    }
  }

  // The pointer rests at `at` on widget: what the toolkit sends when it wants a tip.
  static void rest(QWidget* widget, const QPoint& at) {
    QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &help);
  }

  // The tip window, when it is showing.
  QLabel* shownTip() {
    QLabel* tip = hints().tipWindow();
    return tip != nullptr && tip->isVisible() ? tip : nullptr;
  }
};

TEST_F(WiringTest, TagMenuEntriesRunTheirCommands) {
  auto trigger = [this](TagMenuEntry entry) { window->tagMenuAction(entry)->trigger(); };
  trigger(TagMenuEntry::AddTopLevel);
  trigger(TagMenuEntry::AddTopLevel);
  ASSERT_EQ(tree().itemCount(), 2);
  trigger(TagMenuEntry::AddSibling);  // nothing selected
  EXPECT_EQ(dialogs.notices(), QStringList{QStringLiteral("请先选中一个标签")});
  tree().select(0);
  trigger(TagMenuEntry::AddChild);
  trigger(TagMenuEntry::AddSibling);
  EXPECT_EQ(tree().parentOf(1), 0);
  EXPECT_EQ(tree().parentOf(3), -1);  // the sibling of a top-level tag is a last top-level tag
  EXPECT_EQ(tree().textOf(1), gbk("新标签"));
  tree().setTickState(2, 1);
  trigger(TagMenuEntry::ClearTicks);
  EXPECT_TRUE(tree().tickedTags().empty());

  tree().select(1);
  dialogs.confirmAnswers = {true};
  trigger(TagMenuEntry::Delete);
  EXPECT_EQ(tree().itemCount(), 3);
  ASSERT_TRUE(store->selectTable(schema::kTagTable));
  EXPECT_EQ(store->recordCount(), 3);  // the deletion saved the tree

  dialogs.confirmAnswers = {true};
  trigger(TagMenuEntry::ClearAll);
  EXPECT_EQ(tree().itemCount(), 0);
  ASSERT_TRUE(store->selectTable(schema::kTagTable));
  EXPECT_EQ(store->recordCount(), 3);  // clearing the tree leaves the table
  EXPECT_EQ(dialogs.confirmations().size(), 2);
}

TEST_F(WiringTest, RightPressOnTheTagTreePopsTheMenuBesideThePointer) {
  for (int i = 0; i < 3; ++i)
    tree().addItem(-1, gbk("标签"));
  QWidget* viewport = tree().widget()->viewport();
  QMenu* menu = window->tagMenu();

  const QPoint onTag = tree().textRect(2).center();
  QTest::mousePress(viewport, Qt::RightButton, Qt::NoModifier, onTag);
  EXPECT_EQ(tree().selectedTag(), 2);
  ASSERT_TRUE(menu->isVisible());
  EXPECT_EQ(menu->pos(), viewport->mapToGlobal(onTag) + QPoint(3, 3));
  menu->hide();

  // Away from every tag: the menu still opens, and the selection stays.
  const QPoint below(20, viewport->height() - 10);
  QTest::mousePress(viewport, Qt::RightButton, Qt::NoModifier, below);
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(tree().selectedTag(), 2);
  menu->hide();
}

TEST_F(WiringTest, RightPressLeavesTheCurrentResultForOpenFolder) {
  namespace fs = std::filesystem;
  ASSERT_TRUE(fs::create_directory(dir.file("甲")));
  ASSERT_TRUE(fs::create_directory(dir.file("乙")));
  ASSERT_TRUE(testing::writeFile(dir.file("甲/a.txt"), "a"));
  ASSERT_TRUE(testing::writeFile(dir.file("乙/b.txt"), "b"));
  tagging::ResultListView* results = window->searchResults();
  const int first = tagging::appendResult(results, gbk(dir.file("甲/a.txt")));
  const int second = tagging::appendResult(results, gbk(dir.file("乙/b.txt")));
  QWidget* viewport = results->viewport();

  QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, results->rowRect(first).center());
  ASSERT_EQ(results->currentRow(), first);
  const QPoint onSecond = results->rowRect(second).topLeft() + QPoint(40, 5);
  QTest::mousePress(viewport, Qt::RightButton, Qt::NoModifier, onSecond);
  QTest::mouseRelease(viewport, Qt::RightButton, Qt::NoModifier, onSecond);
  QMenu* menu = window->resultMenu();
  ASSERT_TRUE(menu->isVisible());
  EXPECT_EQ(menu->pos(), viewport->mapToGlobal(onSecond) + QPoint(3, 3));
  EXPECT_EQ(results->currentRow(), first);
  EXPECT_EQ(results->selectionModel()->selectedRows(),
            QModelIndexList{results->model()->index(first, 0)});

  choose(menu, window->resultMenuAction(ResultMenuEntry::OpenFolder));
  EXPECT_EQ(dialogs.opened(), QStringList{QString::fromStdString(dir.file("甲/"))});

  // A double-click with the left button opens the item it chose.
  dialogs.requests.clear();
  doubleClick(viewport, onSecond);
  EXPECT_EQ(dialogs.opened(), QStringList{QString::fromStdString(dir.file("乙/b.txt"))});
}

TEST_F(WiringTest, ResultHintShowsTheExactTextOnOneLine) {
  tagging::ResultListView* results = window->searchResults();
  const QString marked = QStringLiteral("/数据/<b>粗体</b> & 文件&amp;.txt");
  const QString longPath = QStringLiteral("/很长的路径") + QString(60, QChar(u'段')) + "/&x.txt";
  tagging::appendResult(results, gbk(marked.toStdString()));
  tagging::appendResult(results, gbk(longPath.toStdString()));
  QWidget* viewport = results->viewport();
  const QPoint at(40, 30);

  results->setCurrentRow(0);
  rest(viewport, at);
  QLabel* tip = shownTip();
  ASSERT_NE(tip, nullptr);
  const QFontMetrics metrics(tip->font());
  EXPECT_EQ(tip->text(), marked);
  // Rendered as markup, the tags and the entity would vanish and the tip would be narrower.
  EXPECT_GE(tip->width(), metrics.horizontalAdvance(marked));
  EXPECT_LT(tip->height(), 2 * metrics.lineSpacing());
  // Next to the pointer, not centred under the list.
  EXPECT_LT((tip->pos() - viewport->mapToGlobal(at)).manhattanLength(), 40);

  // Selecting another result changes the showing tip at once: the newest hint counts.
  results->setCurrentRow(1);
  EXPECT_EQ(tip->text(), longPath);
  EXPECT_GE(tip->width(), metrics.horizontalAdvance(longPath));
  EXPECT_LT(tip->height(), 2 * metrics.lineSpacing());

  // Leaving the list hides it.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(viewport, &leave);
  EXPECT_EQ(shownTip(), nullptr);
}

// Choosing a result with a click or a key while the pointer stays on the list: the toolkit asks
// for no tip (its rest timer runs on moves only), yet the pointer rests on the list.
TEST_F(WiringTest, AResultChosenUnderTheRestingPointerShowsItsHint) {
  tagging::ResultListView* results = window->searchResults();
  tagging::appendResult(results, gbk("/数据/第一个.txt"));
  tagging::appendResult(results, gbk("/数据/第二个.txt"));
  QWidget* viewport = results->viewport();
  const QPoint second = results->rowRect(1).center();
  QTest::mouseMove(viewport, second);
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, second);
  ASSERT_EQ(results->currentRow(), 1);
  ASSERT_TRUE(QTest::qWaitFor([this] { return shownTip() != nullptr; }, 3000));
  EXPECT_EQ(shownTip()->text(), QStringLiteral("/数据/第二个.txt"));

  // A key hides the tip; the item it chooses shows once the pointer has rested again.
  QTest::keyClick(results, Qt::Key_Up);
  ASSERT_EQ(results->currentRow(), 0);
  EXPECT_EQ(shownTip(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([this] { return shownTip() != nullptr; }, 3000));
  EXPECT_EQ(shownTip()->text(), QStringLiteral("/数据/第一个.txt"));

  // Once the pointer has left, choosing an item shows nothing.
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(viewport, &leave);
  QCursor::setPos(window->mapToGlobal(QPoint(-50, -50)));
  // No rest to wait for: a tip that would come, comes at the next turn of the event loop.
  hints().setRestDelayForTesting(0);
  results->setCurrentRow(1);
  for (int turn = 0; turn < 3; ++turn)
    QCoreApplication::processEvents();
  EXPECT_EQ(shownTip(), nullptr);
}

TEST_F(WiringTest, ButtonHintsShareOneTipWithTheirTexts) {
  struct Case {
    const char* name;
    QPushButton* button;
    QString text;
  };
  const Case cases[] = {
      {"add", window->addButton(),
       QStringLiteral("将当前勾选的标签赋予左侧文件框中被选择文件，如有原有标签将被覆盖")},
      {"search", window->searchButton(),
       QStringLiteral("以当前勾选标签为关键字，在数据库中搜索符合条件的文档")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hints().hintOf(c.button), QString());
    for (int i = 0; i < 20; ++i)
      QTest::mouseMove(c.button, QPoint(5 + i, 10));
    EXPECT_EQ(hints().hintOf(c.button), c.text);
    rest(c.button, QPoint(10, 10));
    ASSERT_NE(shownTip(), nullptr);
    EXPECT_EQ(shownTip()->text(), c.text);
  }
  int tips = 0;
  for (QWidget* w : QApplication::topLevelWidgets())
    tips += w->objectName() == QStringLiteral("悬停提示") && w->isVisible() ? 1 : 0;
  EXPECT_EQ(tips, 1);
}

TEST_F(WiringTest, HintShowsWhileTheWindowIsInactive) {
  tagging::ResultListView* results = window->searchResults();
  tagging::appendResult(results, gbk("/数据/文件.txt"));
  results->setCurrentRow(0);
  QWidget other;
  other.resize(100, 100);
  other.show();
  other.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
  ASSERT_FALSE(window->isActiveWindow());

  // A real pointer move and rest: the toolkit itself asks for the tip.
  QWidget* viewport = results->viewport();
  QTest::mouseMove(viewport, QPoint(30, 30));
  QTest::mouseMove(viewport, QPoint(31, 30));
  // (QTRY_* cannot fail a GoogleTest case, so the wait is asserted on.)
  ASSERT_TRUE(QTest::qWaitFor([this] { return shownTip() != nullptr; }, 5000));
  EXPECT_EQ(shownTip()->text(), QStringLiteral("/数据/文件.txt"));
  EXPECT_FALSE(window->isActiveWindow());
}

TEST_F(WiringTest, ClosingDuringALabelEditStoresTheTypedNameWithoutAMessage) {
  tree().addItem(-1, gbk("旧名"));
  tree().addItem(0, gbk("子标签"));
  tree().expand(0);
  tree().select(1);
  QWidget* viewport = tree().widget()->viewport();
  QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, tree().textRect(1).center());
  QLineEdit* editor = nullptr;
  for (auto* line : viewport->findChildren<QLineEdit*>()) {
    if (line->isVisible())
      editor = line;
  }
  ASSERT_NE(editor, nullptr) << "no edit opened";
  editor->setText(QStringLiteral("新名字"));

  EXPECT_TRUE(window->close());
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(dialogs.requests.empty()) << dialogs.notices().join("\n").toStdString();
  EXPECT_EQ(store->currentTableName(), "");  // the tables closed after the rename

  std::unique_ptr<TableStore> next = testing::openProgramTables(dir.path());
  ASSERT_TRUE(next->selectTable(schema::kTagTable));
  ASSERT_EQ(next->recordCount(), 2);
  next->goToFirstRecord();
  EXPECT_EQ(next->readText(3), gbk("旧名"));
  next->skip();
  EXPECT_EQ(next->readText(3), gbk("新名字"));
}

TEST_F(WiringTest, ImportButtonsImportWhatTheExportButtonsWrote) {
  window->close();
  window.reset();
  testing::prepareTables(dir.path(), 2, 1);
  SetUp();
  ASSERT_EQ(tree().itemCount(), 2);

  QTest::mouseClick(window->exportTagTableButton(), Qt::LeftButton);
  QTest::mouseClick(window->exportFileTableButton(), Qt::LeftButton);
  window->tagMenuAction(TagMenuEntry::AddTopLevel)->trigger();  // in the tree only
  ASSERT_EQ(tree().itemCount(), 3);
  dialogs.confirmAnswers = {true};
  QTest::mouseClick(window->importTagTableButton(), Qt::LeftButton);
  EXPECT_EQ(tree().itemCount(), 2);  // reloaded from the imported table
  EXPECT_EQ(tree().textOf(1), "t1");

  dialogs.confirmAnswers = {true, true};
  QTest::mouseClick(window->clearFileTableButton(), Qt::LeftButton);
  ASSERT_TRUE(store->selectTable(schema::kFileTagTable));
  ASSERT_EQ(store->recordCount(), 0);
  QTest::mouseClick(window->importFileTableButton(), Qt::LeftButton);
  ASSERT_TRUE(store->selectTable(schema::kFileTagTable));
  EXPECT_EQ(store->recordCount(), 1);
  EXPECT_TRUE(dialogs.confirmAnswers.empty());
}

}  // namespace
}  // namespace mirovane
