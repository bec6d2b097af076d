// The main window: every control of the program as a standard Qt widget named after its role,
// the two pop-up menus, the status bar, the timer, and the start-up sequence and shutdown. The
// window connects none of its controls' events to a feature: that is app/features.h's work,
// through the accessors. User-interface thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QPoint>
#include <QWidget>

#include "library/startup.h"

class QAction;
class QComboBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QStatusBar;
class QTimer;
class QTreeView;

namespace mirovane {

class Dialogs;
class TableStore;
namespace tagging {
class ResultListView;
}

inline constexpr int kClientWidth = 1194;
inline constexpr int kClientHeight = 571;
// Outside size with a usual frame; the window is centred as if it had it.
inline constexpr int kOuterWidth = 1200;
inline constexpr int kOuterHeight = 600;
inline constexpr int kClockPeriodMs = 10000;

// Entries of the tag tree's menu that carry a command, top to bottom.
enum class TagMenuEntry { AddTopLevel, AddSibling, AddChild, Delete, ClearAll, ClearTicks };
// Entries of the result list's menu that carry a command, top to bottom.
enum class ResultMenuEntry { CopyTicked, MoveTicked, ForgetTicked, OpenFolder };

class MainWindow final : public QWidget {
  Q_OBJECT
 public:
  // The store and the dialogs must outlive the window. programDir holds data/ (no trailing "/").
  MainWindow(TableStore& store, Dialogs& dialogs, std::string programDir,
             QWidget* parent = nullptr);
  ~MainWindow() override;

  // Start-up sequence: opens the tables, emits tablesOpened, refreshes the summary, and
  // afterwards (from the event loop, once the window is up) shows one notice when a table could
  // not be created or opened. Runs once; the first show runs it if no one did before.
  void start();
  bool started() const { return m_started; }
  // How start() opens the library, and how the status bar's third part names it; without a
  // call start() opens the tables of programDir/data. REQUIRES: start() has not run.
  using LibraryOpener =
      std::function<std::vector<StartupProblem>(TableStore& store, FieldDescriptionList& fields)>;
  void setLibrary(LibraryOpener open, const QString& description);
  // What the start-up opening reported; empty when both tables opened.
  const std::vector<StartupProblem>& startupProblems() const { return m_startupProblems; }

  TableStore& store() const { return m_store; }
  Dialogs& dialogs() const { return m_dialogs; }
  const std::string& programDir() const { return m_programDir; }
  FieldDescriptionList& fields() { return m_fields; }

  // Controls (owned by the window through Qt parenthood).
  QGroupBox* fileManagerGroup() const { return m_group2; }  // 分组框2
  QComboBox* driveBox() const { return m_driveBox; }
  QTreeView* directoryTree() const { return m_directoryTree; }
  QListWidget* fileList() const { return m_fileList; }
  QLabel* fileTagsLabel() const { return m_fileTagsLabel; }
  QPlainTextEdit* tagListEdit() const { return m_tagListEdit; }
  QGroupBox* tagManagerGroup() const { return m_group1; }  // 分组框1
  QTreeView* tagTreeWidget() const { return m_tagTree; }
  QPushButton* addButton() const { return m_addButton; }
  QPushButton* searchButton() const { return m_searchButton; }
  QGroupBox* resultsGroup() const { return m_group3; }  // 分组框3
  tagging::ResultListView* searchResults() const { return m_searchResults; }
  QTimer* clock() const { return m_clock; }
  QGroupBox* databaseGroup() const { return m_group4; }  // 分组框4
  QPushButton* clearTagTableButton() const { return m_clearTagTable; }
  QPushButton* clearFileTableButton() const { return m_clearFileTable; }
  QPushButton* exportTagTableButton() const { return m_exportTagTable; }
  QPushButton* importTagTableButton() const { return m_importTagTable; }
  QPushButton* exportFileTableButton() const { return m_exportFileTable; }
  QPushButton* importFileTableButton() const { return m_importFileTable; }
  QStatusBar* statusBar() const { return m_statusBar; }
  // REQUIRES: 1 <= part <= 3.
  QLabel* statusPart(int part) const { return m_statusParts[part - 1]; }

  QMenu* tagMenu() const { return m_tagMenu; }
  QMenu* resultMenu() const { return m_resultMenu; }
  QAction* tagMenuAction(TagMenuEntry entry) const;
  QAction* resultMenuAction(ResultMenuEntry entry) const;

  // Opens menu with its top-left corner 3 px right of and below pointerGlobal; returns at once.
  static void popUpMenu(QMenu* menu, const QPoint& pointerGlobal);

 public slots:
  void refreshStatusSummary();
  // popUpMenu for 标签右键菜单 and 搜索结果右键菜单.
  void popUpTagMenu(const QPoint& pointerGlobal);
  void popUpResultMenu(const QPoint& pointerGlobal);

 signals:
  // Start-up opening has run (whatever it reported) and the summary has not been refreshed
  // yet: the tag tree is to be emptied and loaded from the tag table now. Emitted once.
  void tablesOpened();
  // The window is closing and the tables are still open (a close during long work waits for
  // the work to end as its 取消 does): what the user has begun (an open
  // label edit) is to be stored now. The tables close when the receivers return.
  void closing();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildControls();
  void buildMenus();
  void nameForScreenReaders();
  void centreOnScreen();

  TableStore& m_store;
  Dialogs& m_dialogs;
  const std::string m_programDir;
  FieldDescriptionList m_fields;
  bool m_started = false;
  LibraryOpener m_openLibrary;
  std::vector<StartupProblem> m_startupProblems;

  QGroupBox* m_group2 = nullptr;
  QComboBox* m_driveBox = nullptr;
  QTreeView* m_directoryTree = nullptr;
  QListWidget* m_fileList = nullptr;
  QLabel* m_fileTagsLabel = nullptr;
  QPlainTextEdit* m_tagListEdit = nullptr;
  QGroupBox* m_group1 = nullptr;
  QTreeView* m_tagTree = nullptr;
  QPushButton* m_addButton = nullptr;
  QPushButton* m_searchButton = nullptr;
  QGroupBox* m_group3 = nullptr;
  tagging::ResultListView* m_searchResults = nullptr;
  QTimer* m_clock = nullptr;
  QGroupBox* m_group4 = nullptr;
  QPushButton* m_clearTagTable = nullptr;
  QPushButton* m_clearFileTable = nullptr;
  QPushButton* m_exportTagTable = nullptr;
  QPushButton* m_importTagTable = nullptr;
  QPushButton* m_exportFileTable = nullptr;
  QPushButton* m_importFileTable = nullptr;
  QStatusBar* m_statusBar = nullptr;
  QLabel* m_statusParts[3] = {};
  QMenu* m_tagMenu = nullptr;
  QMenu* m_resultMenu = nullptr;
  std::vector<QAction*> m_tagActions;     // in TagMenuEntry order
  std::vector<QAction*> m_resultActions;  // in ResultMenuEntry order
};

}  // namespace mirovane
