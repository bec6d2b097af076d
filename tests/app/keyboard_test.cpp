// The window without a mouse: Tab out of the tag box, the Menu key and Shift+F10 on the tag tree
// and the result list, F2 for a rename, every menu command reached with the arrow keys, and the
// name a screen reader announces for every control.
#include <string>

#include <gtest/gtest.h>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>
#include <QTreeView>

#include "library/schema.h"
#include "tagging/qt/result_list_view.h"
#include "tagging/qt/tag_search.h"
#include "tags/qt/tag_tree.h"
#include "tests/app/window_fixture.h"
#include "tests/support/gbk.h"
#include "tests/support/qt_print.h"

namespace mirovane {
namespace {

using testing::gbk;
using testing::WindowTest;

struct MenuKey {
  const char* name;
  Qt::Key key;
  Qt::KeyboardModifiers modifiers;
};
const MenuKey kMenuKeys[] = {{"menu_key", Qt::Key_Menu, Qt::NoModifier},
                             {"shift_f10", Qt::Key_F10, Qt::ShiftModifier}};

class KeyboardTest : public WindowTest, public ::testing::WithParamInterface<MenuKey> {
 protected:
  void SetUp() override {
    showWindow();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  TagTree& tree() { return features->tagTree(); }
  tagging::ResultListView* results() { return window->searchResults(); }

  void focus(QWidget* w) {
    w->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([w] { return w->hasFocus(); }, 2000));
  }
  // Opens a menu with the key under test on the focused control; the open menu.
  QMenu* openMenu(QWidget* control, QMenu* menu) {
    QTest::keyClick(control, GetParam().key, GetParam().modifiers);
    EXPECT_TRUE(QTest::qWaitForWindowExposed(menu));
    return menu->isVisible() ? menu : nullptr;
  }
  // Chooses the n-th entry (separators skipped) of the open menu with Down and Enter.
  static void chooseByKeys(QMenu* menu, int n) {
    for (int i = 0; i < n; ++i)
      QTest::keyClick(menu, Qt::Key_Down);
    QTest::keyClick(menu, Qt::Key_Return);
    QApplication::processEvents();
  }
};

TEST_F(KeyboardTest, TabLeavesTheTagBoxWithoutTypingATab) {
  QPlainTextEdit* edit = window->tagListEdit();
  focus(edit);
  QTest::keyClicks(edit, QStringLiteral("ab"));
  QTest::keyClick(edit, Qt::Key_Tab);
  EXPECT_FALSE(edit->hasFocus());
  EXPECT_EQ(edit->toPlainText(), QStringLiteral("ab"));
  // And Shift+Tab comes back.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_TRUE(edit->hasFocus());
}

TEST_P(KeyboardTest, TheKeyOpensTheTagMenuBelowTheSelectedTagAndItsEntriesWork) {
  tree().addItem(-1, gbk("甲"));
  tree().addItem(-1, gbk("乙"));
  tree().select(1);
  QTreeView* tags = window->tagTreeWidget();
  focus(tags);
  QMenu* menu = openMenu(tags, window->tagMenu());
  ASSERT_NE(menu, nullptr);
  const QModelIndex selected = tags->selectionModel()->selectedIndexes().front();
  EXPECT_EQ(menu->pos(),
            tags->viewport()->mapToGlobal(tags->visualRect(selected).bottomLeft()) + QPoint(3, 3));
  chooseByKeys(menu, 3);  // 新增下级标签
  EXPECT_FALSE(menu->isVisible());
  ASSERT_EQ(tree().itemCount(), 3);
  EXPECT_EQ(tree().parentOf(2), 1);

  // Without a selected tag it opens at the tree's top left.
  tree().select(-1);
  focus(tags);
  menu = openMenu(tags, window->tagMenu());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->pos(), tags->viewport()->mapToGlobal(QPoint(0, 0)) + QPoint(3, 3));
  chooseByKeys(menu, 1);  // 新增顶级标签
  EXPECT_EQ(tree().itemCount(), 4);
}

TEST_P(KeyboardTest, TheKeyOpensTheResultMenuAtTheCurrentResultAndForgetRunsFromIt) {
  ASSERT_TRUE(store->selectTable(schema::kFileTagTable));
  for (const char* path : {"/数据/一.txt", "/数据/二.txt", "/数据/三.txt"}) {
    const FieldValue values[] = {std::string(32, 'a'), gbk(path), gbk("照片+")};
    ASSERT_TRUE(store->addRecord(values));
    tagging::appendResult(results(), gbk(path), store->recordKey());
  }
  focus(results());
  QTest::keyClick(results(), Qt::Key_Home);  // the first result becomes current
  QTest::keyClick(results(), Qt::Key_Down);
  ASSERT_EQ(results()->currentRow(), 1);
  QTest::keyClick(results(), Qt::Key_Space);
  ASSERT_TRUE(results()->isTicked(1));

  QMenu* menu = openMenu(results(), window->resultMenu());
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->pos(),
            results()->viewport()->mapToGlobal(results()->rowRect(1).bottomLeft()) + QPoint(3, 3));
  dialogs.confirmAnswers = {true};
  chooseByKeys(menu, 3);  // 删除勾选文件
  EXPECT_EQ(dialogs.confirmations(), QStringList{QStringLiteral("您确定要删除当前勾选文件？")});
  ASSERT_EQ(results()->count(), 2);
  EXPECT_EQ(results()->text(1), QStringLiteral("/数据/三.txt"));
  EXPECT_EQ(store->recordCount(), 2);

  // 打开所在文件夹 of the current result, the fourth entry.
  menu = openMenu(results(), window->resultMenu());
  ASSERT_NE(menu, nullptr);
  chooseByKeys(menu, 4);
  EXPECT_EQ(dialogs.opened(), QStringList{QStringLiteral("/数据/")});
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyboardTest, ::testing::ValuesIn(kMenuKeys),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KeyboardTest, F2RenamesTheSelectedTag) {
  tree().addItem(-1, gbk("旧名"));
  tree().addItem(-1, gbk("别的"));
  QTreeView* tags = window->tagTreeWidget();
  focus(tags);
  QTest::keyClick(tags, Qt::Key_F2);  // nothing selected: no edit
  EXPECT_EQ(tags->viewport()->findChild<QLineEdit*>(), nullptr);

  tree().select(0);
  QTest::keyClick(tags, Qt::Key_F2);
  QLineEdit* editor = nullptr;
  for (auto* line : tags->viewport()->findChildren<QLineEdit*>()) {
    if (line->isVisible())
      editor = line;
  }
  ASSERT_NE(editor, nullptr) << "F2 opened no edit";
  editor->selectAll();
  editor->insert(QStringLiteral("新名"));
  QTest::keyClick(editor, Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([this] { return tree().textOf(0) == gbk("新名"); }, 2000));
  ASSERT_TRUE(store->selectTable(schema::kTagTable));
  ASSERT_EQ(store->recordCount(), 2);  // the rename saved the tree
  store->goToFirstRecord();
  EXPECT_EQ(store->readText(3), gbk("新名"));
}

// What a screen reader announces: every control by its own caption or role.
TEST_F(KeyboardTest, EveryControlHasItsOwnAccessibleName) {
  const std::pair<QWidget*, const char*> expected[] = {
      {window->fileManagerGroup(), "文件管理器"},
      {window->driveBox(), "驱动器"},
      {window->directoryTree(), "目录"},
      {window->fileList(), "文件"},
      {window->fileTagsLabel(), "所选文件标签："},
      {window->tagListEdit(), "所选文件标签"},
      {window->tagManagerGroup(), "标签管理器"},
      {window->tagTreeWidget(), "标签树"},
      {window->addButton(), "更新文件标签"},
      {window->searchButton(), "按标签搜索"},
      {window->resultsGroup(), "搜索结果列表"},
      {window->searchResults(), "搜索结果"},
      {window->databaseGroup(), "数据库管理器"},
      {window->clearTagTableButton(), "清空标签库"},
      {window->clearFileTableButton(), "清空文件库"},
      {window->exportTagTableButton(), "导出标签库"},
      {window->importTagTableButton(), "导入标签库"},
      {window->exportFileTableButton(), "导出文件标签库"},
      {window->importFileTableButton(), "导入文件标签库"},
      {window->statusBar(), "状态栏"},
      {window->tagMenu(), "标签右键菜单"},
      {window->resultMenu(), "搜索结果右键菜单"},
  };
  for (const auto& [widget, name] : expected) {
    SCOPED_TRACE(widget->objectName().toStdString());
    EXPECT_EQ(widget->accessibleName(), QString::fromUtf8(name));
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(widget);
    ASSERT_NE(a11y, nullptr);
    // Qt names a combo box by its current entry on this system (its name goes by relations).
    EXPECT_EQ(a11y->text(QAccessible::Name), widget == window->driveBox()
                                                 ? window->driveBox()->currentText()
                                                 : QString::fromUtf8(name));
  }
  // The status parts are read as they show, the summary included.
  window->refreshStatusSummary();
  for (int part = 1; part <= 3; ++part) {
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(window->statusPart(part));
    ASSERT_NE(a11y, nullptr);
    EXPECT_EQ(a11y->text(QAccessible::Name), window->statusPart(part)->text()) << part;
  }
  // And no named control of the window is left without a name.
  for (QWidget* w : window->findChildren<QWidget*>()) {
    if (w->objectName().isEmpty() || w->objectName().startsWith(QStringLiteral("qt_")))
      continue;
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(a11y, nullptr);
    EXPECT_FALSE(a11y->text(QAccessible::Name).isEmpty()) << w->objectName().toStdString();
  }
}

}  // namespace
}  // namespace mirovane
