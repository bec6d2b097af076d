// Live changes of a library on a server: what other members commit shows in this window
// within a fraction of a second — the status counts, the tag tree (once no label edit is
// open) and the selected files' tags. The search results are left as they are. Polls the
// store's change notices on a short timer. User-interface thread only.
#pragma once

#include <QObject>

class QTimer;

namespace mirovane {

class MainWindow;
class TagTree;
namespace pgstore {
class PgTableStore;
}
namespace tagging {
class FilePane;
}

class ServerWatch : public QObject {
  Q_OBJECT
 public:
  // All must outlive the watch; server is the window's store.
  ServerWatch(MainWindow& window, pgstore::PgTableStore& server, TagTree& tree,
              tagging::FilePane& pane);

 private:
  void poll();
  bool labelEditOpen() const;

  MainWindow& m_window;
  pgstore::PgTableStore& m_server;
  TagTree& m_tree;
  tagging::FilePane& m_pane;
  QTimer* m_timer;
  bool m_listening = false;
  bool m_treeBehind = false;  // the tag table changed while a label edit was open
};

}  // namespace mirovane
