// Keys the window adds to its controls for use without a mouse: the Menu key and Shift+F10 ask
// for a control's pop-up menu, F2 for the rename of the chosen item. The control keeps every
// other key. User-interface thread only.
#pragma once

#include <QObject>

class QWidget;

namespace mirovane {

class MenuKeys final : public QObject {
  Q_OBJECT
 public:
  // Watches control's keys; lives as long as the control (its parent).
  explicit MenuKeys(QWidget* control);

 signals:
  // The Menu key, Shift+F10, or a context menu the system asked for from the keyboard.
  void menuRequested();
  // F2 without modifiers.
  void renameRequested();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace mirovane
