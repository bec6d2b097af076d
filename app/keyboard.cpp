/*
 * Filters a control's events before the control sees them, turning menu and rename keys into
 * signals; returning true consumes the event, false passes it on.
 */
#include "app/keyboard.h"

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QWidget>

namespace mirovane {

MenuKeys::MenuKeys(QWidget* control) : QObject(control) {
  control->installEventFilter(this);
}

bool MenuKeys::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: {
      const auto* key = static_cast<QKeyEvent*>(event);
      // The keypad flag is masked out because the modifiers are compared exactly: Shift plus
      // keypad still equals Shift, while Ctrl+Shift+F10 does not match.
      const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
      if ((key->key() == Qt::Key_Menu && mods == Qt::NoModifier) ||
          (key->key() == Qt::Key_F10 && mods == Qt::ShiftModifier)) {
        emit menuRequested();
        return true;
      }
      if (key->key() == Qt::Key_F2 && mods == Qt::NoModifier) {
        emit renameRequested();
        return true;
      }
      return false;
    }
    case QEvent::ContextMenu:
      // Some systems turn the Menu key into a context-menu request of their own.
      if (static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
        emit menuRequested();
        return true;
      }
      // Requests made with the mouse stay with the control.
      return false;
    default:
      return false;
  }
}

}  // namespace mirovane
