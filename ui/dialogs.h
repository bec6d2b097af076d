// Everything a handler asks of the user or of the desktop goes through Dialogs: the program
// uses QtDialogs, tests a scripted stand-in, so no test ever blocks on a modal box.
// Called on the user-interface thread only.
#pragma once

#include <QString>

class QWidget;

namespace mirovane {

class Dialogs {
 public:
  virtual ~Dialogs() = default;

  // Notice titled "信息：" with an OK button.
  virtual void notice(const QString& text) = 0;
  // Confirmation titled "信息：" with OK and Cancel; true only for OK (closing is Cancel).
  virtual bool confirm(const QString& text) = 0;
  // Modal folder picker showing folders only; the chosen folder's path, empty on Cancel.
  virtual QString pickFolder(const QString& prompt) = 0;
  // Hands a file or folder (file-system path) to the desktop shell to open; false when the
  // shell refused.
  virtual bool openInShell(const QString& path) = 0;
};

// Qt message boxes and the Qt folder dialog, modal to parent. While the window waits to close
// (ui::ProgressPump::closeRequested) they show nothing: a notice is dropped, a confirmation
// and a pick answer Cancel.
class QtDialogs final : public Dialogs {
 public:
  explicit QtDialogs(QWidget* parent) : m_parent(parent) {}
  // The window the boxes are modal to; the main window exists only after its dialogs do.
  void setParent(QWidget* parent) { m_parent = parent; }
  void notice(const QString& text) override;
  bool confirm(const QString& text) override;
  QString pickFolder(const QString& prompt) override;
  bool openInShell(const QString& path) override;

 private:
  QWidget* m_parent;  // may be null: the boxes are then modal to the whole application
};

}  // namespace mirovane
