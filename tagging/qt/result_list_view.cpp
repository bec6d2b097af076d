#include "tagging/qt/result_list_view.h"

#include <algorithm>
#include <vector>

#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>

namespace mirovane::tagging {
namespace {

// Sizes every row as the longest one: with uniform item sizes the view asks for one size only,
// and the longest row gives the list its full width to scroll.
class LongestRowDelegate final : public QStyledItemDelegate {
 public:
  LongestRowDelegate(const ResultListModel& model, QObject* parent)
      : QStyledItemDelegate(parent), m_model(model) {}
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const int longest = m_model.longestRow();
    return QStyledItemDelegate::sizeHint(option, longest < 0 ? index : m_model.index(longest));
  }

 private:
  const ResultListModel& m_model;
};

}  // namespace

ResultListView::ResultListView(QWidget* parent)
    : QListView(parent), m_model(new ResultListModel(this)) {
  setModel(m_model);
  setItemDelegate(new LongestRowDelegate(*m_model, this));
  setUniformItemSizes(true);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // A row number kept from before a removal or a new search names another result. Each of
  // these lays the rows out again.
  const auto rowsChanged = [this] {
    m_anchor = -1;
    m_sizedFor = longestPathBytes();
  };
  connect(m_model, &QAbstractItemModel::modelReset, this, rowsChanged);
  connect(m_model, &QAbstractItemModel::rowsRemoved, this, rowsChanged);
  connect(m_model, &QAbstractItemModel::rowsInserted, this,
          [this] { m_sizedFor = longestPathBytes(); });
}

size_t ResultListView::longestPathBytes() const {
  const int longest = m_model->longestRow();
  return longest < 0 ? 0 : m_model->row(longest).path.size();
}

void ResultListView::dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight,
                                 const QList<int>& roles) {
  const bool mayResize = roles.isEmpty() || roles.contains(Qt::DisplayRole) ||
                         roles.contains(Qt::SizeHintRole) || roles.contains(Qt::FontRole);
  if (mayResize && longestPathBytes() != m_sizedFor) {
    m_sizedFor = longestPathBytes();
    QListView::dataChanged(topLeft, bottomRight, roles);
    return;
  }
  QAbstractItemView::dataChanged(topLeft, bottomRight, roles);
}

int ResultListView::currentRow() const {
  const QModelIndex current = currentIndex();
  return current.isValid() && selectionModel()->isSelected(current) ? current.row() : -1;
}

void ResultListView::setCurrentRow(int row) {
  if (row < 0) {
    selectionModel()->clear();
    return;
  }
  selectionModel()->setCurrentIndex(m_model->index(row), QItemSelectionModel::ClearAndSelect);
}

QRect ResultListView::rowRect(int row) const {
  return visualRect(m_model->index(row));
}

QRect ResultListView::checkBoxRect(int row) const {
  const QModelIndex index = m_model->index(row);
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  option.rect = visualRect(index);
  // As the delegate finds the box when it takes a click.
  option.features |= QStyleOptionViewItem::HasCheckIndicator;
  option.checkState = isTicked(row) ? Qt::Checked : Qt::Unchecked;
  option.index = index;
  return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
}

int ResultListView::checkBoxAt(const QPoint& pos) const {
  const QModelIndex index = indexAt(pos);
  if (!index.isValid())
    return -1;
  return checkBoxRect(index.row()).contains(pos) ? index.row() : -1;
}

void ResultListView::tickSelected() {
  const QModelIndexList selected = selectionModel()->selectedIndexes();
  if (selected.isEmpty())
    return;
  bool allTicked = true;
  for (const QModelIndex& index : selected)
    allTicked = allTicked && isTicked(index.row());
  // Selections come as ranges: one change per run of neighbouring rows.
  std::vector<int> rows;
  rows.reserve(static_cast<size_t>(selected.size()));
  for (const QModelIndex& index : selected)
    rows.push_back(index.row());
  std::sort(rows.begin(), rows.end());
  for (size_t i = 0; i < rows.size();) {
    size_t j = i;
    while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1)
      ++j;
    m_model->setTicked(rows[i], rows[j], !allTicked);
    i = j + 1;
  }
  if (currentIndex().isValid())
    m_anchor = currentIndex().row();
}

void ResultListView::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Space && event->modifiers() == Qt::NoModifier) {
    tickSelected();
    event->accept();
    return;
  }
  QListView::keyPressEvent(event);
}

void ResultListView::mousePressEvent(QMouseEvent* event) {
  // The press of a Shift+click on a check box belongs to the range tick on release alone.
  if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier) &&
      checkBoxAt(event->position().toPoint()) >= 0) {
    event->accept();
    return;
  }
  QListView::mousePressEvent(event);
}

void ResultListView::mouseReleaseEvent(QMouseEvent* event) {
  const int row = event->button() == Qt::LeftButton ? checkBoxAt(event->position().toPoint()) : -1;
  if (row < 0) {
    QListView::mouseReleaseEvent(event);
    return;
  }
  if ((event->modifiers() & Qt::ShiftModifier) && m_anchor >= 0 && m_anchor < count()) {
    // The whole range takes the state the click gives the clicked box.
    const bool tick = !isTicked(row);
    m_model->setTicked(std::min(row, m_anchor), std::max(row, m_anchor), tick);
    event->accept();
  } else if (event->modifiers() & Qt::ShiftModifier) {
    setTicked(row, !isTicked(row));
    event->accept();
  } else {
    QListView::mouseReleaseEvent(event);  // the delegate ticks the box
  }
  m_anchor = row;
}

void ResultListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
  QListView::currentChanged(current, previous);
  if (currentRow() >= 0)
    emit resultSelected(currentRow());
}

void ResultListView::selectionChanged(const QItemSelection& selected,
                                      const QItemSelection& deselected) {
  QListView::selectionChanged(selected, deselected);
  if (currentRow() >= 0)
    emit resultSelected(currentRow());
}

}  // namespace mirovane::tagging
