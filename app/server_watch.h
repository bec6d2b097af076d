// Live changes of a library on a server: what other members commit shows in this window
// within a fraction of a second — the status counts, the tag tree (once no label edit is
// open) and the selected files' tags. The search results are left as they are. Polls the
// store's change notices on a short timer. A save of the tag tree made from a tree another
// member changed since it was shown is refused by the store; the watch then names the
// user's unsaved edit and shows the current tree. User-interface thread only.
#pragma once

#include <string>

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
  // Loads the tree from the tag table and makes the store refuse saves of older trees.
  void reloadTree();
  // After a refused save: shows the current tree and tells the user which edit was not saved
  // (renamedTo: the typed name of a refused rename; empty for another edit).
  void showRefusedSave(const std::string& renamedTo);

  MainWindow& m_window;
  pgstore::PgTableStore& m_server;
  TagTree& m_tree;
  tagging::FilePane& m_pane;
  QTimer* m_timer;
  bool m_listening = false;
  bool m_treeBehind = false;  // the tag table changed while a label edit was open
};

}  // namespace mirovane
