// 列表框_搜索结果: a check list over a ResultListModel. Every row has the height and width of
// the longest path, so nothing is measured per row and a tick, a selection or a hint costs the
// same however many results are listed. Shift+click on a check box gives every row from the
// box last changed by hand (a click or Space) to it the state the click gives its own box, and
// Space ticks every selected row (unticks them when all are ticked). User-interface thread
// only.
#pragma once

#include <cstdint>
#include <string>

#include <QListView>

#include "tagging/qt/result_list_model.h"

namespace mirovane::tagging {

class ResultListView final : public QListView {
  Q_OBJECT
 public:
  explicit ResultListView(QWidget* parent = nullptr);

  ResultListModel& results() const { return *m_model; }
  int count() const { return m_model->count(); }
  // REQUIRES: 0 <= row < count() for every row argument below.
  QString text(int row) const { return m_model->text(row); }
  const std::string& path(int row) const { return m_model->row(row).path; }
  std::int64_t key(int row) const { return m_model->row(row).key; }
  bool isTicked(int row) const { return m_model->row(row).ticked; }
  void setTicked(int row, bool ticked) { m_model->setTicked(row, row, ticked); }

  // The current result: the row last chosen with the left button or the keyboard, while it is
  // selected; -1 when none is.
  int currentRow() const;
  // Makes row the current result and the only selected one; -1 clears both.
  void setCurrentRow(int row);
  // Where the row is drawn, in viewport coordinates (outside the viewport when scrolled away).
  QRect rowRect(int row) const;
  // The row's check box, in viewport coordinates.
  QRect checkBoxRect(int row) const;

 signals:
  // A result became the current one, or the selection changed while one is current.
  void resultSelected(int row);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // A tick, or a new path no longer than the longest, repaints its rows only: the list view
  // would lay every row out again for any change.
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                   const QList<int>& roles) override;
  void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;

 private:
  // The row whose check box is under pos (viewport coordinates); -1 when none.
  int checkBoxAt(const QPoint& pos) const;
  void tickSelected();
  size_t longestPathBytes() const;

  ResultListModel* m_model;  // owned (child)
  int m_anchor = -1;         // the row whose box was last changed by hand
  size_t m_sizedFor = 0;     // bytes of the longest path when the rows were last laid out
};

}  // namespace mirovane::tagging
