#include "app/server_watch.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include <QStringList>
#include <QTimer>
#include <QTreeView>
#include <QWidget>

#include "app/main_window.h"
#include "library/schema.h"
#include "pgstore/pg_table_store.h"
#include "tagging/qt/file_pane.h"
#include "tagging/qt/file_tags.h"
#include "tags/qt/tag_table.h"
#include "tags/qt/tag_tree.h"
#include "text/gbk.h"
#include "ui/dialogs.h"

namespace mirovane {

ServerWatch::ServerWatch(MainWindow& window, pgstore::PgTableStore& server, TagTree& tree,
                         tagging::FilePane& pane)
    : QObject(&window),
      m_window(window),
      m_server(server),
      m_tree(tree),
      m_pane(pane),
      m_timer(new QTimer(this)) {
  m_timer->setInterval(pgstore::kChangePollMs);
  connect(m_timer, &QTimer::timeout, this, &ServerWatch::poll);
  m_timer->start();
  // Connected after the tree's own loading at start-up, so it runs once the tree is read.
  // Connected after the rename's own handler, so a refused save is known here, while the
  // edited text still is.
  connect(&tree, &TagTree::labelEditFinished, this, [this](int) {
    if (m_server.takeRefusedBatch())
      showRefusedSave(m_tree.editedText());
  });
  connect(&window, &MainWindow::tablesOpened, this, [this] {
    m_server.expectTableVersion(schema::kTagTable, m_server.tableVersion(schema::kTagTable));
  });
}

void ServerWatch::reloadTree() {
  m_tree.clear();
  loadTagTree(m_tree, m_server);
  m_server.expectTableVersion(schema::kTagTable, m_server.tableVersion(schema::kTagTable));
}

void ServerWatch::showRefusedSave(const std::string& renamedTo) {
  reloadTree();
  const QString edit =
      renamedTo.empty()
          ? QStringLiteral("对标签树的修改")
          : QStringLiteral("把标签改名为“%1”")
                .arg(QString::fromStdString(text::gbkToUtf8(renamedTo).value_or("?")));
  m_window.dialogs().notice(
      QStringLiteral("其他成员在您修改之前已改动了标签树，您的修改（%1）未保存。"
                     "现在显示的是当前的标签树，请在其上重新修改。")
          .arg(edit));
}

bool ServerWatch::labelEditOpen() const {
  // An in-place edit's editor lives on the view's viewport while it is open.
  for (const QWidget* editor : m_window.tagTreeWidget()->viewport()->findChildren<QWidget*>()) {
    if (editor->isVisible())
      return true;
  }
  return false;
}

void ServerWatch::poll() {
  if (!m_window.started())
    return;
  // Listening starts once the tables are open, and again after a lost connection.
  if (!m_listening || m_server.socketDescriptor() < 0)
    m_listening = m_server.listenForChanges();
  const pgstore::PgTableStore::ChangeNotices changes = m_server.takeChangeNotices();
  if (m_server.takeRefusedBatch()) {
    m_treeBehind = false;
    showRefusedSave({});
  }
  m_treeBehind |= changes.tagTable;
  if (m_treeBehind && !labelEditOpen()) {
    m_treeBehind = false;
    reloadTree();
  }
  if (changes.fileTagTable) {
    tagging::showSelectedFileTags(m_pane.directoryPath(), m_pane.selectedNames(),
                                  m_window.tagListEdit(), m_server);
  }
  if (changes.any())
    m_window.refreshStatusSummary();
}

}  // namespace mirovane
