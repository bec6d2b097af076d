// Wires the window's controls to the feature handlers: the tag tree and its menu, the file pane,
// assigning tags, searching, the result list's commands and the maintenance buttons. The window
// keeps its controls; this object owns the behaviour attached to them. User-interface thread
// only.
#pragma once

#include <memory>

#include <QObject>

namespace mirovane {

class MainWindow;
class TagTree;
namespace tagging {
class FilePane;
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

 private:
  MainWindow& m_window;
  TagTree* m_tagTree;  // owned by the tree widget (its QObject parent)
  std::unique_ptr<tagging::FilePane> m_filePane;
};

}  // namespace mirovane
