#include "app/features.h"

#include <QAction>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "app/main_window.h"
#include "maintenance/maintenance_handlers.h"
#include "tagging/file_pane.h"
#include "tagging/file_tags.h"
#include "tagging/result_list.h"
#include "tagging/tag_search.h"
#include "tags/tag_commands.h"
#include "tags/tag_tree.h"

namespace mirovane {

Features::Features(MainWindow& window, const QString& startDirectory)
    : QObject(&window), m_window(window), m_tagTree(new TagTree(window.tagTreeWidget())) {
  TableStore& store = window.store();
  Dialogs& dialogs = window.dialogs();
  TagTree& tree = *m_tagTree;

  window.setTagTreeEmptier([&tree] { tree.clear(); });
  window.setTagTreeLoader([&tree, &store] { loadTagTree(tree, store); });
  connectTagCommands(tree, *window.tagMenu(), store, dialogs);

  m_filePane = std::make_unique<tagging::FilePane>(window.driveBox(), window.directoryTree(),
                                                   window.fileList(), startDirectory);
  tagging::FilePane& pane = *m_filePane;
  QPlainTextEdit* tagEdit = window.tagListEdit();
  QListWidget* results = window.searchResults();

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

  auto onResult = [this, &window](ResultMenuEntry entry, auto handler) {
    connect(window.resultMenuAction(entry), &QAction::triggered, this, handler);
  };
  onResult(ResultMenuEntry::CopyTicked,
           [results, &dialogs] { tagging::copyTickedFiles(results, dialogs); });
  onResult(ResultMenuEntry::MoveTicked,
           [results, &store, &dialogs] { tagging::moveTickedFiles(results, store, dialogs); });
  onResult(ResultMenuEntry::ForgetTicked,
           [results, &store, &dialogs] { tagging::forgetTickedFiles(results, store, dialogs); });
  onResult(ResultMenuEntry::OpenFolder,
           [results, &dialogs] { tagging::openCurrentFolder(results, dialogs); });
  connect(results, &QListWidget::itemDoubleClicked, this,
          [results, &dialogs] { tagging::openCurrentItem(results, dialogs); });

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
  onClick(window.importTagTableButton(), [&store, &dialogs, &dir, &tree] {
    maintenance::importTagTable(store, dialogs, dir, tree);
  });
  onClick(window.importFileTableButton(),
          [&store, &dialogs, &dir] { maintenance::importFileTagTable(store, dialogs, dir); });
}

Features::~Features() = default;

}  // namespace mirovane
