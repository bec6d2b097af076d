#include "app/server_watch.h"

#include <QTimer>
#include <QTreeView>
#include <QWidget>

#include "app/main_window.h"
#include "pgstore/pg_table_store.h"
#include "tagging/qt/file_pane.h"
#include "tagging/qt/file_tags.h"
#include "tags/qt/tag_tree.h"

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
  m_treeBehind |= changes.tagTable;
  if (m_treeBehind && !labelEditOpen()) {
    m_treeBehind = false;
    m_tree.clear();
    loadTagTree(m_tree, m_server);
  }
  if (changes.fileTagTable) {
    tagging::showSelectedFileTags(m_pane.directoryPath(), m_pane.selectedNames(),
                                  m_window.tagListEdit(), m_server);
  }
  if (changes.any())
    m_window.refreshStatusSummary();
}

}  // namespace mirovane
