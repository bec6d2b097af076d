// The one place where the window's events meet their handlers: the start-up and closing of the
// window, the timer, the tag tree and its menu, the file pane, assigning tags, searching, the
// result list and its menu, the hover hints (with the result's thumbnail), the maintenance
// buttons and the keys that reach the menus and the rename without a mouse. The window keeps its
// controls; this object owns the behaviour attached to them. User-interface thread only.
#pragma once

#include <memory>

#include <QObject>

namespace mirovane {

class HoverHints;
class MainWindow;
class ServerWatch;
class TagTree;
namespace tagging {
class FilePane;
}
namespace thumbnails {
class ThumbnailLoader;
}

class Features : public QObject {
  Q_OBJECT
 public:
  // REQUIRES: window has not been shown yet (its start-up loads the tag tree set up here).
  // startDirectory is where the file pane opens.
  Features(MainWindow& window, const QString& startDirectory);
  ~Features() override;

  TagTree& tagTree() const { return *m_tagTree; }
  tagging::FilePane& filePane() const { return *m_filePane; }
  HoverHints& hoverHints() const { return *m_hints; }
  thumbnails::ThumbnailLoader& thumbnails() const { return *m_thumbnails; }

 private:
  void wireTagTree();
  void wireFilesAndSearch();
  void wireResultList();
  void wireHints();
  void wireMaintenance();
  void wireKeyboard();

  MainWindow& m_window;
  TagTree* m_tagTree;  // owned by the tree widget (its QObject parent)
  std::unique_ptr<tagging::FilePane> m_filePane;
  std::unique_ptr<HoverHints> m_hints;
  thumbnails::ThumbnailLoader* m_thumbnails;  // a child
  ServerWatch* m_serverWatch = nullptr;       // on a server library only; owned by the window
};

}  // namespace mirovane
