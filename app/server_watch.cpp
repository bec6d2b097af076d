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
  connect(&window, &MainWindow::tablesOpened, this, [this] {
    m_server.expectTableVersion(schema::kTagTable, m_server.tableVersion(schema::kTagTable));
  });
}

void ServerWatch::reloadTree() {
  m_tree.clear();
  loadTagTree(m_tree, m_server);
  m_server.expectTableVersion(schema::kTagTable, m_server.tableVersion(schema::kTagTable));
}

namespace {

std::vector<std::string> tagTexts(const TagTree& tree) {
  std::vector<std::string> texts;
  for (int i = 0; i < tree.itemCount(); ++i)
    texts.push_back(tree.textOf(i));
  std::sort(texts.begin(), texts.end());
  return texts;
}

// The texts of a that b lacks, each as “text” in UTF-8, joined.
QString missingFrom(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  std::vector<std::string> only;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(only));
  QStringList shown;
  for (const std::string& gbk : only)
    shown << QStringLiteral("“%1”").arg(QString::fromStdString(text::gbkToUtf8(gbk).value_or("?")));
  return shown.join(QStringLiteral("、"));
}

}  // namespace

void ServerWatch::showRefusedSave() {
  const std::vector<std::string> mine = tagTexts(m_tree);
  reloadTree();
  const std::vector<std::string> current = tagTexts(m_tree);
  const QString added = missingFrom(mine, current);
  const QString removed = missingFrom(current, mine);
  QString edit;
  if (!added.isEmpty())
    edit += QStringLiteral("新增或改名为 ") + added;
  if (!removed.isEmpty())
    edit += (edit.isEmpty() ? QString() : QStringLiteral("；")) + QStringLiteral("删除或改名 ") +
            removed;
  if (edit.isEmpty())
    edit = QStringLiteral("调整标签的位置");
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
    showRefusedSave();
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
