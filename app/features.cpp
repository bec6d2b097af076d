/*
 * Connects the signals of the window's controls, menus, timer and keys to handlers that work on
 * the tag tree, the table store and the dialogs. The constructor builds the helper objects, then
 * runs each wiring function once; from then on the behaviour is driven by signals. Handlers read
 * the tree, file pane or result list at the moment they fire, so no copy of a selection is kept
 * here. Construction has to come before the window is first shown, because showing it emits
 * tablesOpened, and that signal loads the tag tree.
 */
#include "app/features.h"

#include <QAction>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>

#include "app/hover_hint.h"
#include "app/keyboard.h"
#include "app/main_window.h"
#include "app/server_watch.h"
#include "maintenance/qt/maintenance_handlers.h"
#include "pgstore/pg_table_store.h"
#include "tagging/qt/file_pane.h"
#include "tagging/qt/file_tags.h"
#include "tagging/qt/result_list.h"
#include "tagging/qt/result_list_events.h"
#include "tagging/qt/result_list_view.h"
#include "tagging/qt/tag_search.h"
#include "tags/qt/tag_commands.h"
#include "tags/qt/tag_table.h"
#include "tags/qt/tag_tree.h"
#include "thumbnails/qt/thumbnail_loader.h"

namespace mirovane {

namespace {

const QString kAddHint =
    QStringLiteral("将当前勾选的标签赋予左侧文件框中被选择文件，如有原有标签将被覆盖");
const QString kSearchHint = QStringLiteral("以当前勾选标签为关键字，在数据库中搜索符合条件的文档");

}  // namespace

// The window becomes the QObject parent, so this object must either be on the heap or be destroyed
// before the window. main() declares it after the window, which gives the second order.
Features::Features(MainWindow& window, const QString& startDirectory)
    : QObject(&window),
      m_window(window),
      m_tagTree(new TagTree(window.tagTreeWidget())),
      m_filePane(std::make_unique<tagging::FilePane>(window.driveBox(), window.directoryTree(),
                                                     window.fileList(), startDirectory)),
      m_hints(std::make_unique<HoverHints>()),
      m_thumbnails(new thumbnails::ThumbnailLoader(this)) {
  // Start-up steps 2 and 3 (empty the tree, load it) and the shutdown's first step: an open
  // label edit is committed while the tables are still open.
  TagTree& tree = *m_tagTree;
  TableStore& store = window.store();
  // MainWindow::start() emits this once, on the first show, after opening the tables and before it
  // selects the file-tag table and fills the status summary.
  connect(&window, &MainWindow::tablesOpened, this, [&tree, &store] {
    tree.clear();
    loadTagTree(tree, store);
  });
  // closeEvent() emits closing and then closes the tables. The connection is direct, so the edit
  // is finished before closeAllTables() runs.
  connect(&window, &MainWindow::closing, this, [&tree] { tree.finishEdit(); });
  connect(window.clock(), &QTimer::timeout, &window, &MainWindow::refreshStatusSummary);

  wireTagTree();
  wireFilesAndSearch();
  wireResultList();
  wireHints();
  wireMaintenance();
  wireKeyboard();
  // The cast gives null for a store of another kind, and m_serverWatch then stays null.
  if (auto* server = dynamic_cast<pgstore::PgTableStore*>(&store))
    m_serverWatch = new ServerWatch(window, *server, tree, *m_filePane);
}

// Defined here because the header only forward-declares FilePane and HoverHints, and unique_ptr
// needs the complete types to delete them.
Features::~Features() = default;

void Features::wireTagTree() {
  MainWindow& window = m_window;
  TagTree& tree = *m_tagTree;
  TableStore& store = window.store();
  Dialogs& dialogs = window.dialogs();

  // The tree makes a tag under the press the selected tag before it reports the press.
  connect(&tree, &TagTree::rightPressed, &window, &MainWindow::popUpTagMenu);
  // The signal's int is ignored; commitRename() gets the tree itself.
  connect(&tree, &TagTree::labelEditFinished, this,
          [&tree, &store, &dialogs](int) { commitRename(tree, store, dialogs); });

  // The entry's value indexes the actions in the order buildMenus() added them, separators not
  // counted: index 3 is 删除此标签, though it stands fifth in the menu. Enum and menu must therefore
  // change together. The handlers capture C++ references by reference, which binds them to the
  // objects themselves, so they stay valid after this function returns.
  auto onEntry = [this, &window](TagMenuEntry entry, auto handler) {
    connect(window.tagMenuAction(entry), &QAction::triggered, this, handler);
  };
  onEntry(TagMenuEntry::AddTopLevel, [&tree] { newTopLevelTag(tree); });
  onEntry(TagMenuEntry::AddSibling, [&tree, &dialogs] { newSiblingTag(tree, dialogs); });
  onEntry(TagMenuEntry::AddChild, [&tree, &dialogs] { newChildTag(tree, dialogs); });
  onEntry(TagMenuEntry::Delete, [&tree, &store, &dialogs] { deleteThisTag(tree, store, dialogs); });
  onEntry(TagMenuEntry::ClearAll, [&tree, &dialogs] { clearAllTags(tree, dialogs); });
  onEntry(TagMenuEntry::ClearTicks, [&tree] { clearAllTicks(tree); });
}

void Features::wireFilesAndSearch() {
  MainWindow& window = m_window;
  TagTree& tree = *m_tagTree;
  TableStore& store = window.store();
  Dialogs& dialogs = window.dialogs();
  tagging::FilePane& pane = *m_filePane;
  QPlainTextEdit* tagEdit = window.tagListEdit();
  tagging::ResultListView* results = window.searchResults();

  // 驱动器框 and 目录框 are handled inside the file pane.
  connect(window.fileList(), &QListWidget::itemSelectionChanged, this, [&pane, tagEdit, &store] {
    tagging::showSelectedFileTags(pane.directoryPath(), pane.selectedNames(), tagEdit, store);
  });
  connect(window.addButton(), &QPushButton::clicked, this,
          [&pane, &tree, tagEdit, &store, &dialogs] {
            tagging::updateFileTags(pane.directoryPath(), pane.selectedNames(), tree, tagEdit,
                                    store, dialogs);
          });
  connect(window.searchButton(), &QPushButton::clicked, this, [&tree, results, &store, &dialogs] {
    tagging::searchByTags(tree, results, store, dialogs);
  });
}

void Features::wireResultList() {
  MainWindow& window = m_window;
  TableStore& store = window.store();
  Dialogs& dialogs = window.dialogs();
  tagging::ResultListView* results = window.searchResults();

  auto* events = new tagging::ResultListEvents(results);
  connect(events, &tagging::ResultListEvents::rightPressed, &window, &MainWindow::popUpResultMenu);
  auto onEntry = [this, &window](ResultMenuEntry entry, auto handler) {
    connect(window.resultMenuAction(entry), &QAction::triggered, this, handler);
  };
  onEntry(ResultMenuEntry::CopyTicked,
          [results, &store, &dialogs] { tagging::copyTickedFiles(results, store, dialogs); });
  onEntry(ResultMenuEntry::MoveTicked,
          [results, &store, &dialogs] { tagging::moveTickedFiles(results, store, dialogs); });
  onEntry(ResultMenuEntry::ForgetTicked,
          [results, &store, &dialogs] { tagging::forgetTickedFiles(results, store, dialogs); });
  onEntry(ResultMenuEntry::OpenFolder,
          [results, &store, &dialogs] { tagging::openCurrentFolder(results, store, dialogs); });
  // The clicked index is dropped; openCurrentItem() gets only the list and works from there.
  connect(results, &QAbstractItemView::doubleClicked, this,
          [results, &store, &dialogs] { tagging::openCurrentItem(results, store, dialogs); });
}

void Features::wireHints() {
  HoverHints& hints = *m_hints;
  for (auto [button, text] : {std::pair{m_window.addButton(), kAddHint},
                              std::pair{m_window.searchButton(), kSearchHint}}) {
    // Every move gives the same text again. The first call registers the button with the hints;
    // later ones restart the rest timer while no tip is showing, so the tip waits until the
    // pointer is still.
    connect(new PointerMoves(button), &PointerMoves::moved, this,
            [&hints, button, text] { hints.give(button, text); });
  }
  tagging::ResultListView* results = m_window.searchResults();
  thumbnails::ThumbnailLoader* pictures = m_thumbnails;
  connect(results, &tagging::ResultListView::resultSelected, this,
          [&hints, results, pictures](int row) {
            const QString path = results->text(row);
            hints.give(results, path);
            // The path shows at once, its thumbnail when it is ready. On disk the path is UTF-8.
            pictures->request(path, path.toUtf8().toStdString());
          });
  // The path returns with the picture as its key. If A is selected and then B before A's picture
  // is ready, the hint is already B, so givePicture() drops A's picture.
  connect(pictures, &thumbnails::ThumbnailLoader::ready, this,
          [&hints, results](const QString& path, const QImage& picture) {
            hints.givePicture(results, path, picture);
          });
}

void Features::wireMaintenance() {
  MainWindow& window = m_window;
  TagTree& tree = *m_tagTree;
  TableStore& store = window.store();
  Dialogs& dialogs = window.dialogs();
  const std::string& dir = window.programDir();

  auto onClick = [this](QPushButton* button, auto handler) {
    connect(button, &QPushButton::clicked, this, handler);
  };
  onClick(window.clearTagTableButton(),
          [&store, &dialogs] { maintenance::clearTagTable(store, dialogs); });
  onClick(window.clearFileTableButton(),
          [&store, &dialogs] { maintenance::clearFileTagTable(store, dialogs); });
  onClick(window.exportTagTableButton(),
          [&store, &dialogs, &dir] { maintenance::exportTagTable(store, dialogs, dir); });
  onClick(window.exportFileTableButton(),
          [&store, &dialogs, &dir] { maintenance::exportFileTagTable(store, dialogs, dir); });
  // Of the six maintenance handlers only this one is also given the tag tree.
  onClick(window.importTagTableButton(), [&store, &dialogs, &dir, &tree] {
    maintenance::importTagTable(store, dialogs, dir, tree);
  });
  onClick(window.importFileTableButton(),
          [&store, &dialogs, &dir] { maintenance::importFileTagTable(store, dialogs, dir); });
}

void Features::wireKeyboard() {
  MainWindow& window = m_window;
  TagTree& tree = *m_tagTree;
  QTreeView* tags = window.tagTreeWidget();
  tagging::ResultListView* results = window.searchResults();
  // A menu opened from the keyboard stands below the chosen item, as if the pointer were at
  // its lower left corner; at the top left of the items without one.
  const auto below = [](QAbstractItemView* view, const QModelIndex& item) {
    if (!item.isValid())
      return view->viewport()->mapToGlobal(QPoint(0, 0));
    // Scroll first: visualRect() depends on the scroll position, and an item out of view would put
    // the menu outside the list.
    view->scrollTo(item);
    // visualRect() is in viewport coordinates, hence the viewport's mapping. With the viewport at
    // (100, 200) on screen and an item at (20, 40) that is 20 high, the corner is (20, 59), so
    // (120, 259) on screen; popUpMenu() adds 3 to each.
    return view->viewport()->mapToGlobal(view->visualRect(item).bottomLeft());
  };
  const auto selectedTag = [tags] {
    const QModelIndexList selected = tags->selectionModel()->selectedIndexes();
    return selected.isEmpty() ? QModelIndex() : selected.front();
  };

  auto* tagKeys = new MenuKeys(tags);
  // The two helper lambdas are captured by value, because they are locals of this function.
  connect(tagKeys, &MenuKeys::menuRequested, &window,
          [&window, tags, below, selectedTag] { window.popUpTagMenu(below(tags, selectedTag())); });
  connect(tagKeys, &MenuKeys::renameRequested, this, [&tree, tags, selectedTag] {
    // Without a selected tag F2 does nothing. Otherwise the edit ends in labelEditFinished, the
    // signal wireTagTree() connects to commitRename().
    if (tree.selectedTag() >= 0)
      tags->edit(selectedTag());
  });
  auto* resultKeys = new MenuKeys(results);
  connect(resultKeys, &MenuKeys::menuRequested, &window, [&window, results, below] {
    const int row = results->currentRow();
    // A negative row means no current result; the invalid index sends the menu to the list's top
    // left.
    window.popUpResultMenu(
        below(results, row >= 0 ? results->model()->index(row, 0) : QModelIndex()));
  });
}

}  // namespace mirovane
