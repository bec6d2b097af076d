#include "tagging/qt/result_list_events.h"

#include <QAbstractItemView>
#include <QMouseEvent>

namespace mirovane::tagging {

ResultListEvents::ResultListEvents(QAbstractItemView* results) : QObject(results) {
  results->viewport()->installEventFilter(this);
}

bool ResultListEvents::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease: {
      const auto* mouse = static_cast<QMouseEvent*>(event);
      if (mouse->button() != Qt::RightButton)
        return false;
      // The view would make the item under the press current and selected: it never sees it.
      if (event->type() != QEvent::MouseButtonRelease)
        emit rightPressed(mouse->globalPosition().toPoint());
      return true;
    }
    default:
      return false;
  }
}

}  // namespace mirovane::tagging
