#include "app/main_window.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>

#include "app/startup_report.h"
#include "app/status_summary.h"
#include "library/schema.h"
#include "library/table_store.h"
#include "tagging/qt/result_list_view.h"
#include "ui/dialogs.h"
#include "ui/progress_pump.h"

namespace mirovane {

namespace {

template <typename W>
W* place(QWidget* parent, const char* name, int left, int top, int width, int height) {
  auto* w = new W(parent);
  w->setObjectName(QString::fromUtf8(name));
  w->setGeometry(left, top, width, height);
  return w;
}

QGroupBox* group(QWidget* parent, const char* name, const char* title, int left, int top, int width,
                 int height) {
  auto* g = place<QGroupBox>(parent, name, left, top, width, height);
  g->setTitle(QString::fromUtf8(title));
  return g;
}

QPushButton* button(QWidget* parent, const char* name, const char* text, int left, int top,
                    int width, int height) {
  auto* b = place<QPushButton>(parent, name, left, top, width, height);
  b->setText(QString::fromUtf8(text));
  // Plain widgets take their geometry as given; buttons must not grow to their text.
  b->setAutoDefault(false);
  return b;
}

QAction* entry(QMenu* menu, const char* text) {
  QAction* a = menu->addAction(QString::fromUtf8(text));
  a->setObjectName(QString::fromUtf8(text));
  return a;
}

}  // namespace

MainWindow::MainWindow(TableStore& store, Dialogs& dialogs, std::string programDir, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_store(store),
      m_dialogs(dialogs),
      m_programDir(std::move(programDir)),
      m_fields(emptyFieldDescriptionList()) {
  setObjectName(QStringLiteral("主窗口"));
  setWindowTitle(QStringLiteral("Mirovane"));
  setFixedSize(kClientWidth, kClientHeight);
  buildControls();
  buildMenus();
  centreOnScreen();
  m_clock->start();
}

MainWindow::~MainWindow() = default;

void MainWindow::buildControls() {
  m_group2 = group(this, "分组框2", "文件管理器", 0, 2, 455, 550);
  m_driveBox = place<QComboBox>(m_group2, "驱动器框", 8, 16, 185, 20);
  m_directoryTree = place<QTreeView>(m_group2, "目录框", 8, 40, 184, 504);
  m_fileList = place<QListWidget>(m_group2, "文件框", 195, 16, 255, 406);
  m_fileList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  m_fileList->setSortingEnabled(false);
  m_fileTagsLabel = place<QLabel>(m_group2, "标签1", 199, 425, 80, 20);
  m_fileTagsLabel->setText(QStringLiteral("所选文件标签："));
  m_tagListEdit = place<QPlainTextEdit>(m_group2, "编辑框_标签列表", 194, 446, 255, 96);
  m_tagListEdit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  m_tagListEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  m_tagListEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Tab moves on to the next control; a tab character has no use in the box.
  m_tagListEdit->setTabChangesFocus(true);

  m_group1 = group(this, "分组框1", "标签管理器", 458, 2, 199, 550);
  m_tagTree = place<QTreeView>(m_group1, "树型框_标签管理器", 6, 16, 185, 502);
  m_tagTree->setHeaderHidden(true);
  m_addButton = button(m_group1, "按钮_添加", "更新文件标签", 8, 520, 80, 24);
  m_searchButton = button(m_group1, "按钮_搜索", "按标签搜索", 112, 520, 80, 24);

  m_group3 = group(this, "分组框3", "搜索结果列表", 658, 2, 534, 550);
  // Results stay in the order added: the list has no sorting.
  m_searchResults = place<tagging::ResultListView>(m_group3, "列表框_搜索结果", 6, 14, 520, 464);
  m_clock = new QTimer(m_group3);
  m_clock->setObjectName(QStringLiteral("时钟"));
  m_clock->setInterval(kClockPeriodMs);
  m_group4 = group(m_group3, "分组框4", "数据库管理器", 5, 486, 525, 60);
  m_clearTagTable = button(m_group4, "按钮_清空标签库", "清空标签库", 8, 23, 80, 24);
  m_clearFileTable = button(m_group4, "按钮_清空文件库", "清空文件库", 106, 24, 80, 24);
  m_exportTagTable = button(m_group4, "按钮_导出标签库", "导出标签库", 319, 8, 100, 22);
  m_importTagTable = button(m_group4, "按钮_导入标签库", "导入标签库", 415, 8, 100, 22);
  m_exportFileTable = button(m_group4, "按钮_导出文件库", "导出文件标签库", 319, 34, 100, 22);
  m_importFileTable = button(m_group4, "按钮_导入1", "导入文件标签库", 415, 34, 100, 22);

  m_statusBar = place<QStatusBar>(this, "状态条1", 0, 551, 1018, 20);
  m_statusBar->setSizeGripEnabled(false);  // the window has a fixed size
  const char* partNames[3] = {"状态条1_部分1", "状态条1_部分2", "状态条1_部分3"};
  const QString partTexts[3] = {QStringLiteral("数据库内容"), QStringLiteral("当前版本：V1.0 β版"),
                                QStringLiteral("Mirovane 文件标签管理")};
  for (int i = 0; i < 3; ++i) {
    auto* label = new QLabel(partTexts[i], m_statusBar);
    label->setObjectName(QString::fromUtf8(partNames[i]));
    label->setTextFormat(Qt::PlainText);
    m_statusParts[i] = label;
  }
  m_statusParts[0]->setFixedWidth(550);
  m_statusParts[1]->setFixedWidth(150);
  m_statusBar->addWidget(m_statusParts[0]);
  m_statusBar->addWidget(m_statusParts[1]);
  m_statusBar->addWidget(m_statusParts[2], 1);
  nameForScreenReaders();
}

void MainWindow::nameForScreenReaders() {
  // Without a name of its own a control is announced by whatever text stands near it (a box
  // by its group's title); each is given its caption or, without one, its role. The status
  // parts keep their text as their name, so they are read as they change.
  const std::pair<QWidget*, const char*> names[] = {
      {m_group2, "文件管理器"},
      {m_driveBox, "驱动器"},
      {m_directoryTree, "目录"},
      {m_fileList, "文件"},
      {m_fileTagsLabel, "所选文件标签："},
      {m_tagListEdit, "所选文件标签"},
      {m_group1, "标签管理器"},
      {m_tagTree, "标签树"},
      {m_addButton, "更新文件标签"},
      {m_searchButton, "按标签搜索"},
      {m_group3, "搜索结果列表"},
      {m_searchResults, "搜索结果"},
      {m_group4, "数据库管理器"},
      {m_clearTagTable, "清空标签库"},
      {m_clearFileTable, "清空文件库"},
      {m_exportTagTable, "导出标签库"},
      {m_importTagTable, "导入标签库"},
      {m_exportFileTable, "导出文件标签库"},
      {m_importFileTable, "导入文件标签库"},
      {m_statusBar, "状态栏"},
  };
  for (const auto& [widget, name] : names)
    widget->setAccessibleName(QString::fromUtf8(name));
  m_fileTagsLabel->setBuddy(m_tagListEdit);
}

void MainWindow::buildMenus() {
  m_tagMenu = new QMenu(this);
  m_tagMenu->setObjectName(QStringLiteral("标签右键菜单"));
  m_tagActions.push_back(entry(m_tagMenu, "新增顶级标签"));
  m_tagActions.push_back(entry(m_tagMenu, "新增同级标签"));
  m_tagActions.push_back(entry(m_tagMenu, "新增下级标签"));
  m_tagMenu->addSeparator();
  m_tagActions.push_back(entry(m_tagMenu, "删除此标签"));
  m_tagMenu->addSeparator();
  m_tagActions.push_back(entry(m_tagMenu, "清空所有标签"));
  m_tagActions.push_back(entry(m_tagMenu, "清空所有勾选"));

  m_resultMenu = new QMenu(this);
  m_resultMenu->setObjectName(QStringLiteral("搜索结果右键菜单"));
  m_resultActions.push_back(entry(m_resultMenu, "复制勾选文件至..."));
  m_resultActions.push_back(entry(m_resultMenu, "移动勾选文件至..."));
  m_resultMenu->addSeparator();
  m_resultActions.push_back(entry(m_resultMenu, "删除勾选文件"));
  m_resultMenu->addSeparator();
  m_resultActions.push_back(entry(m_resultMenu, "打开所在文件夹"));
  m_tagMenu->setAccessibleName(QStringLiteral("标签右键菜单"));
  m_resultMenu->setAccessibleName(QStringLiteral("搜索结果右键菜单"));
}

void MainWindow::centreOnScreen() {
  const QScreen* screen = this->screen();
  if (screen == nullptr)
    return;
  // A top-level's position is that of its frame: centre the usual outer size.
  const QRect area = screen->availableGeometry();
  move(area.x() + (area.width() - kOuterWidth) / 2, area.y() + (area.height() - kOuterHeight) / 2);
}

QAction* MainWindow::tagMenuAction(TagMenuEntry entry) const {
  return m_tagActions[static_cast<std::size_t>(entry)];
}

QAction* MainWindow::resultMenuAction(ResultMenuEntry entry) const {
  return m_resultActions[static_cast<std::size_t>(entry)];
}

void MainWindow::popUpMenu(QMenu* menu, const QPoint& pointerGlobal) {
  menu->popup(pointerGlobal + QPoint(3, 3));
}

void MainWindow::popUpTagMenu(const QPoint& pointerGlobal) {
  popUpMenu(m_tagMenu, pointerGlobal);
}

void MainWindow::popUpResultMenu(const QPoint& pointerGlobal) {
  popUpMenu(m_resultMenu, pointerGlobal);
}

void MainWindow::start() {
  if (m_started)
    return;
  m_started = true;
  m_startupProblems = m_openLibrary ? m_openLibrary(m_store, m_fields)
                                    : startupOpen(m_store, m_fields, m_programDir);
  emit tablesOpened();
  // The sequence ends with the file-tag table current, as start-up opening leaves it; the
  // summary itself selects nothing.
  m_store.selectTable(schema::kFileTagTable);
  refreshStatusSummary();
  if (!m_startupProblems.empty()) {
    // Queued, so the notice comes once the window is on screen rather than before it.
    const QString text = startupProblemsText(m_startupProblems);
    QTimer::singleShot(0, this, [this, text] { m_dialogs.notice(text); });
  }
}

void MainWindow::setLibrary(LibraryOpener open, const QString& description) {
  m_openLibrary = std::move(open);
  m_statusParts[2]->setText(description);
  m_statusParts[2]->setToolTip(description);
}

void MainWindow::refreshStatusSummary() {
  m_statusParts[0]->setText(statusSummaryText(m_store));
}

void MainWindow::showEvent(QShowEvent* event) {
  start();
  QWidget::showEvent(event);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (ui::ProgressPump::running()) {
    // A handler's long work is under way further up this very call stack: it ends as its 取消
    // does, asking nothing, and the window closes once the handler has returned.
    ui::ProgressPump::requestClose([window = QPointer<MainWindow>(this)] {
      if (window)
        window->close();
    });
    event->ignore();
    return;
  }
  ui::ProgressPump::closeHandled();
  // No question: the tables already hold what the commands wrote, and what the user was still
  // typing is stored by the receivers of closing() before the tables close.
  emit closing();
  m_clock->stop();
  m_store.closeAllTables();
  event->accept();
}

}  // namespace mirovane
