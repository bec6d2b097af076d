// The main window: its controls as laid out, fixed size, status bar, timer, menus and the close.
#include <gtest/gtest.h>
#include <QAction>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include "tagging/qt/result_list_view.h"
#include "tests/app/window_fixture.h"

namespace mirovane {
namespace {

using testing::summaryText;
using testing::WindowTest;

// The text a control shows as its fixed text.
QString fixedText(QWidget* w) {
  // qobject_cast gives null for a widget of another class, so each test falls through to the next
  // until one matches.
  if (auto* g = qobject_cast<QGroupBox*>(w))
    return g->title();
  if (auto* b = qobject_cast<QPushButton*>(w))
    return b->text();
  if (auto* l = qobject_cast<QLabel*>(w))
    return l->text();
  if (auto* e = qobject_cast<QPlainTextEdit*>(w))
    return e->toPlainText();
  // Combo boxes, item views and the status bar end here, which is why their rows in the table
  // below expect "".
  return QString();
}

TEST_F(WindowTest, EveryControlHasItsNameParentGeometryAndText) {
  makeWindow();
  struct Row {
    const char* name;
    // Compared with the meta-object's class name, so it must be the exact class, namespace
    // included; a base class name would not match.
    const char* type;
    const char* parent;  // nullptr: the window itself
    // x, y, width and height relative to the parent, not the window: 按钮_添加 at (8, 520) inside 分组框1
    // at (458, 2) sits at (466, 522) in the window.
    QRect geometry;
    const char* text;
  };
  const Row rows[] = {
      {"分组框2", "QGroupBox", nullptr, {0, 2, 455, 550}, "文件管理器"},
      {"驱动器框", "QComboBox", "分组框2", {8, 16, 185, 20}, ""},
      {"目录框", "QTreeView", "分组框2", {8, 40, 184, 504}, ""},
      {"文件框", "QListWidget", "分组框2", {195, 16, 255, 406}, ""},
      {"标签1", "QLabel", "分组框2", {199, 425, 80, 20}, "所选文件标签："},
      {"编辑框_标签列表", "QPlainTextEdit", "分组框2", {194, 446, 255, 96}, ""},
      {"分组框1", "QGroupBox", nullptr, {458, 2, 199, 550}, "标签管理器"},
      {"树型框_标签管理器", "QTreeView", "分组框1", {6, 16, 185, 502}, ""},
      {"按钮_添加", "QPushButton", "分组框1", {8, 520, 80, 24}, "更新文件标签"},
      {"按钮_搜索", "QPushButton", "分组框1", {112, 520, 80, 24}, "按标签搜索"},
      {"分组框3", "QGroupBox", nullptr, {658, 2, 534, 550}, "搜索结果列表"},
      {"列表框_搜索结果", "mirovane::tagging::ResultListView", "分组框3", {6, 14, 520, 464}, ""},
      {"分组框4", "QGroupBox", "分组框3", {5, 486, 525, 60}, "数据库管理器"},
      {"按钮_清空标签库", "QPushButton", "分组框4", {8, 23, 80, 24}, "清空标签库"},
      {"按钮_清空文件库", "QPushButton", "分组框4", {106, 24, 80, 24}, "清空文件库"},
      {"按钮_导出标签库", "QPushButton", "分组框4", {319, 8, 100, 22}, "导出标签库"},
      {"按钮_导入标签库", "QPushButton", "分组框4", {415, 8, 100, 22}, "导入标签库"},
      {"按钮_导出文件库", "QPushButton", "分组框4", {319, 34, 100, 22}, "导出文件标签库"},
      {"按钮_导入1", "QPushButton", "分组框4", {415, 34, 100, 22}, "导入文件标签库"},
      {"状态条1", "QStatusBar", nullptr, {0, 551, 1018, 20}, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto* w = window->findChild<QWidget*>(QString::fromUtf8(r.name));
    // A missing control ends the whole test here, since the checks below dereference the pointer;
    // the rows after it then go unchecked.
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(w->metaObject()->className(), r.type);
    // findChild searches all descendants, so 分组框4 is found from the window although it lies inside
    // 分组框3.
    QWidget* expectedParent =
        r.parent ? window->findChild<QWidget*>(QString::fromUtf8(r.parent)) : window.get();
    ASSERT_NE(expectedParent, nullptr);
    // Because the lookup by name is recursive, finding a control says nothing about where it
    // hangs; its direct parent is compared separately.
    EXPECT_EQ(w->parentWidget(), expectedParent);
    EXPECT_EQ(w->geometry(), r.geometry);
    EXPECT_EQ(fixedText(w), QString::fromUtf8(r.text));
  }
}

TEST_F(WindowTest, AccessorsHandOutTheNamedControls) {
  makeWindow();
  // Held as QObject pointers because the clock is a timer, not a widget, and so could not stand in
  // the table of the test above.
  const std::pair<QObject*, const char*> pairs[] = {
      {window->fileManagerGroup(), "分组框2"},
      {window->driveBox(), "驱动器框"},
      {window->directoryTree(), "目录框"},
      {window->fileList(), "文件框"},
      {window->fileTagsLabel(), "标签1"},
      {window->tagListEdit(), "编辑框_标签列表"},
      {window->tagManagerGroup(), "分组框1"},
      {window->tagTreeWidget(), "树型框_标签管理器"},
      {window->addButton(), "按钮_添加"},
      {window->searchButton(), "按钮_搜索"},
      {window->resultsGroup(), "分组框3"},
      {window->searchResults(), "列表框_搜索结果"},
      {window->clock(), "时钟"},
      {window->databaseGroup(), "分组框4"},
      {window->clearTagTableButton(), "按钮_清空标签库"},
      {window->clearFileTableButton(), "按钮_清空文件库"},
      {window->exportTagTableButton(), "按钮_导出标签库"},
      {window->importTagTableButton(), "按钮_导入标签库"},
      {window->exportFileTableButton(), "按钮_导出文件库"},
      {window->importFileTableButton(), "按钮_导入1"},
      {window->statusBar(), "状态条1"},
      {window->tagMenu(), "标签右键菜单"},
      {window->resultMenu(), "搜索结果右键菜单"},
  };
  for (const auto& [object, name] : pairs) {
    SCOPED_TRACE(name);
    ASSERT_NE(object, nullptr);
    // Ties each accessor to the object name, so two accessors swapped by mistake fail even when
    // both controls have the same class.
    EXPECT_EQ(object->objectName(), QString::fromUtf8(name));
  }
}

TEST_F(WindowTest, ControlSettingsTheFeaturesRelyOn) {
  makeWindow();
  EXPECT_EQ(window->fileList()->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(window->tagListEdit()->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(window->tagListEdit()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_FALSE(window->tagListEdit()->isReadOnly());
  // Every result row sized alike: nothing is measured per row.
  EXPECT_TRUE(window->searchResults()->uniformItemSizes());
  EXPECT_EQ(window->searchResults()->selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(window->clock()->parent(), window->resultsGroup());
  // In milliseconds: a tick every ten seconds, repeating because the timer is not single-shot.
  EXPECT_EQ(window->clock()->interval(), 10000);
  EXPECT_FALSE(window->clock()->isSingleShot());
  // The timer already runs once the window is made; showing it is not needed.
  EXPECT_TRUE(window->clock()->isActive());
}

TEST_F(WindowTest, CaptionAndAFixedSizeWithoutMaximise) {
  showWindow();
  EXPECT_EQ(window->windowTitle(), QStringLiteral("Mirovane"));
  // Equal minimum and maximum sizes are what fix the window. The numbers follow from the layout:
  // 分组框3 ends at 658 + 534 = 1192, two pixels short of the width, and the status bar ends at 551 +
  // 20 = 571.
  EXPECT_EQ(window->size(), QSize(1194, 571));
  EXPECT_EQ(window->minimumSize(), QSize(1194, 571));
  EXPECT_EQ(window->maximumSize(), QSize(1194, 571));
  const Qt::WindowFlags flags = window->windowFlags();
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowTitleHint));

  // A larger size requested from code must be held to the maximum as well; pending events are
  // processed first so that a late resize would show.
  window->resize(1400, 800);
  QApplication::processEvents();
  EXPECT_EQ(window->size(), QSize(1194, 571));
}

TEST_F(WindowTest, StatusBarPartsAndTheirTexts) {
  makeWindow();
  // Before the window is shown the first part holds only a placeholder; the counts replace it on
  // showing.
  EXPECT_EQ(window->statusPart(1)->text(), QStringLiteral("数据库内容"));
  showWindow();
  EXPECT_EQ(window->statusPart(1)->text(), summaryText(0, 0));
  // Spelled out in full so that the wording, spaces included, is checked independently of the
  // summaryText helper used above.
  EXPECT_EQ(window->statusPart(1)->text().toStdString(),
            "数据库信息摘要： 当前数据库中共有标签0个  |  共记录了0个文件的标签信息。");
  EXPECT_EQ(window->statusPart(2)->text(), QStringLiteral("当前版本：V1.0 β版"));
  EXPECT_FALSE(window->statusPart(3)->text().isEmpty());

  QLabel* parts[3] = {window->statusPart(1), window->statusPart(2), window->statusPart(3)};
  for (QLabel* p : parts)
    EXPECT_EQ(p->parentWidget(), window->statusBar());
  EXPECT_EQ(parts[0]->width(), 550);
  EXPECT_EQ(parts[1]->width(), 150);
  // Left to right, the last part taking what is left of the bar.
  EXPECT_LT(parts[0]->geometry().right(), parts[1]->geometry().left());
  EXPECT_LT(parts[1]->geometry().right(), parts[2]->geometry().left());
  // The bar is 1018 wide, so the last part has to end within 20 pixels of its right end.
  EXPECT_GT(parts[2]->geometry().right(), 1018 - 20);
}

TEST_F(WindowTest, TimerTickShowsTheNewCounts) {
  showWindow();
  ASSERT_EQ(window->statusPart(1)->text(), summaryText(0, 0));
  testing::addTags(*store, 2);
  testing::addFiles(*store, 3);
  // Nothing refreshes the summary but the timer.
  QApplication::processEvents();
  EXPECT_EQ(window->statusPart(1)->text(), summaryText(0, 0));

  // Emits the timer's signal by name instead of waiting ten seconds. The call is direct within one
  // thread, so the connected code has run by the next line; the result is false if no such method
  // is found.
  ASSERT_TRUE(QMetaObject::invokeMethod(window->clock(), "timeout"));
  EXPECT_EQ(window->statusPart(1)->text(), summaryText(2, 3));
  // The store has one current table that record calls act on, so counting both tables must still
  // end with this one selected.
  EXPECT_EQ(store->currentTableName(), "filetag");
}

// Entry texts top to bottom, "-" for a separator.
QStringList entries(const QMenu* menu) {
  // Separators are actions too, so they appear in the list and their positions are checked along
  // with the texts.
  QStringList out;
  for (const QAction* a : menu->actions())
    out << (a->isSeparator() ? QStringLiteral("-") : a->text());
  return out;
}

TEST_F(WindowTest, MenusHaveTheirEntriesInOrder) {
  makeWindow();
  EXPECT_EQ(entries(window->tagMenu()),
            QStringList({"新增顶级标签", "新增同级标签", "新增下级标签", "-", "删除此标签", "-",
                         "清空所有标签", "清空所有勾选"}));
  EXPECT_EQ(entries(window->resultMenu()),
            QStringList({"复制勾选文件至...", "移动勾选文件至...", "-", "删除勾选文件", "-",
                         "打开所在文件夹"}));

  // The order was checked above; this checks that each enum value leads to its own action, which a
  // mix-up in the mapping would break without changing the menu's look.
  const std::pair<TagMenuEntry, const char*> tagRows[] = {
      {TagMenuEntry::AddTopLevel, "新增顶级标签"}, {TagMenuEntry::AddSibling, "新增同级标签"},
      {TagMenuEntry::AddChild, "新增下级标签"},    {TagMenuEntry::Delete, "删除此标签"},
      {TagMenuEntry::ClearAll, "清空所有标签"},    {TagMenuEntry::ClearTicks, "清空所有勾选"}};
  for (const auto& [e, text] : tagRows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(window->tagMenuAction(e)->text(), QString::fromUtf8(text));
    EXPECT_EQ(window->tagMenuAction(e)->objectName(), QString::fromUtf8(text));
  }
  const std::pair<ResultMenuEntry, const char*> resultRows[] = {
      {ResultMenuEntry::CopyTicked, "复制勾选文件至..."},
      {ResultMenuEntry::MoveTicked, "移动勾选文件至..."},
      {ResultMenuEntry::ForgetTicked, "删除勾选文件"},
      {ResultMenuEntry::OpenFolder, "打开所在文件夹"}};
  for (const auto& [e, text] : resultRows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(window->resultMenuAction(e)->text(), QString::fromUtf8(text));
  }
}

TEST_F(WindowTest, MenuOpensThreePixelsRightOfAndBelowThePointer) {
  showWindow();
  const QPoint pointer(200, 150);
  window->popUpTagMenu(pointer);
  EXPECT_TRUE(window->tagMenu()->isVisible());
  // A popup menu is a top-level window, so its position is in screen coordinates: (200, 150) gives
  // (203, 153).
  EXPECT_EQ(window->tagMenu()->pos(), pointer + QPoint(3, 3));
  window->tagMenu()->hide();
}

TEST_F(WindowTest, MenuEntriesAnswerEitherMouseButton) {
  showWindow();
  for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton}) {
    SCOPED_TRACE(button == Qt::LeftButton ? "left" : "right");
    QMenu* menu = window->resultMenu();
    QAction* open = window->resultMenuAction(ResultMenuEntry::OpenFolder);
    // A new spy for each button, so the count starts at zero and exactly one trigger per click is
    // required.
    QSignalSpy triggered(open, &QAction::triggered);
    window->popUpResultMenu(QPoint(100, 100));
    // The menu must be on screen before its entry can be located and clicked.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    const QPoint centre = menu->actionGeometry(open).center();
    // The move makes the entry under the pointer the menu's active one before the click arrives.
    QTest::mouseMove(menu, centre);
    QTest::mouseClick(menu, button, Qt::NoModifier, centre);
    EXPECT_EQ(triggered.count(), 1);
    // Closed explicitly so that the next round opens it afresh, whatever the click did to it.
    menu->hide();
  }
}

TEST_F(WindowTest, ClosingClosesAllTablesWithoutAQuestion) {
  // The tables are filled before the window is shown, so it starts with records already on disk.
  testing::prepareTables(dir.path(), 1, 1);
  showWindow();
  // Proves the table can be selected while the window is open; otherwise the failed selections
  // after closing would mean nothing.
  ASSERT_TRUE(store->selectTable("filetag"));
  EXPECT_TRUE(window->close());
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(dialogs.requests.empty());
  // A timer still running would go on to read tables that are now closed.
  EXPECT_FALSE(window->clock()->isActive());
  EXPECT_EQ(store->currentTableName(), "");
  EXPECT_FALSE(store->selectTable("filetag"));
  EXPECT_FALSE(store->selectTable("taglist"));
  // What was written stays for the next start.
  std::unique_ptr<TableStore> next = testing::openProgramTables(dir.path());
  ASSERT_TRUE(next->selectTable("taglist"));
  // The count comes from a second store opened on the same directory, so it reflects what reached
  // the disk, not what the first store held in memory.
  EXPECT_EQ(next->recordCount(), 1);
}

}  // namespace
}  // namespace mirovane
