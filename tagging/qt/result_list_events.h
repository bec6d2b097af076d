// The right mouse button on 列表框_搜索结果: reported as rightPressed and kept from the list, so
// that it changes neither the current item nor the selection; those follow the left button and
// the keyboard only. User-interface thread only.
#pragma once

#include <QObject>
#include <QPoint>

class QAbstractItemView;

namespace mirovane::tagging {

class ResultListEvents final : public QObject {
  Q_OBJECT
 public:
  // Lives as long as the list (its parent).
  explicit ResultListEvents(QAbstractItemView* results);

 signals:
  // The right button was pressed on the list's items area (global position of the press).
  void rightPressed(QPoint globalPos);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace mirovane::tagging
