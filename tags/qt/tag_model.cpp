/*
 * Presents a TagNodes tree to Qt's views and to callers that number the tags. Two numberings meet
 * here: callers pass an index, running from 0 to the tag count, while each QModelIndex carries a
 * node id as its internal id. Methods turn either into an id, work on the nodes, and announce the
 * change to the views. Structural changes happen between a begin and an end call, so parent and
 * row must be known before the nodes are touched.
 */
#include "tags/qt/tag_model.h"

#include <utility>

#include "ui/qt_text.h"

namespace mirovane {

TagModel::TagModel(QObject* parent) : QAbstractItemModel(parent) {}

int TagModel::idOf(const QModelIndex& index) const {
  // Qt names the parent of top-level items by an invalid index, which here stands for the root
  // node.
  return index.isValid() ? static_cast<int>(index.internalId()) : TagNodes::kRoot;
}

QModelIndex TagModel::modelIndexOfId(int id) const {
  // Covers the root as well as the negative id of an index that names no tag; both give an invalid
  // QModelIndex.
  if (id <= TagNodes::kRoot)
    return {};
  return createIndex(m_nodes.rowOf(id), 0, static_cast<quintptr>(id));
}

QModelIndex TagModel::modelIndexAt(int index) const {
  return modelIndexOfId(m_nodes.idAt(index));
}

int TagModel::indexOf(const QModelIndex& index) const {
  // An index of another model carries an internal id with a different meaning, so it is refused
  // rather than looked up.
  if (!index.isValid() || index.model() != this)
    return -1;
  return m_nodes.indexOf(idOf(index));
}

int TagModel::parentOf(int index) const {
  const int id = m_nodes.idAt(index);
  if (id < 0)
    return -1;
  const int parent = m_nodes.parentOf(id);
  // -1 means a top-level tag here, but above it means that the index names no tag.
  return parent == TagNodes::kRoot ? -1 : m_nodes.indexOf(parent);
}

std::string_view TagModel::textOf(int index) const {
  const int id = m_nodes.idAt(index);
  return id < 0 ? std::string_view() : m_nodes.textOf(id);
}

bool TagModel::tickedOf(int index) const {
  const int id = m_nodes.idAt(index);
  return id >= 0 && m_nodes.tickedOf(id);
}

void TagModel::changed(int id, int role) {
  const QModelIndex at = modelIndexOfId(id);
  emit dataChanged(at, at, {role});
}

void TagModel::setTicked(int index, bool ticked) {
  const int id = m_nodes.idAt(index);
  // Setting the state a tag already has sends no signal, so views and listeners are not woken for
  // nothing.
  if (id < 0 || m_nodes.tickedOf(id) == ticked)
    return;
  m_nodes.setTicked(id, ticked);
  changed(id, Qt::CheckStateRole);
}

void TagModel::setText(int index, std::string_view gbk) {
  const int id = m_nodes.idAt(index);
  if (id < 0)
    return;
  m_nodes.setText(id, gbk);
  changed(id, Qt::DisplayRole);
}

int TagModel::append(int parentIndex, std::string_view gbk) {
  // The place is worked out before anything is inserted, because beginInsertRows needs the parent
  // and row in advance; the same place then supplies the index returned.
  const TagNodes::Place place = m_nodes.appendPlace(parentIndex);
  beginInsertRows(modelIndexOfId(place.parent), place.row, place.row);
  m_nodes.appendAt(place, gbk);
  endInsertRows();
  return place.index;
}

void TagModel::remove(int index) {
  const int id = m_nodes.idAt(index);
  if (id < 0)
    return;
  // Parent and row are read while the node still exists. Only the tag's own row is announced:
  // views drop what lies below it along with it.
  const int parent = m_nodes.parentOf(id);
  const int row = m_nodes.rowOf(id);
  beginRemoveRows(modelIndexOfId(parent), row, row);
  m_nodes.removeChild(parent, row);
  endRemoveRows();
}

void TagModel::removeAll() {
  beginResetModel();
  m_nodes.clear();
  endResetModel();
}

std::vector<int> TagModel::tickedTags() const {
  std::vector<int> ticked;
  // Walks the tags by index, so the result is in rising order.
  for (int k = 0, n = m_nodes.tagCount(); k < n; ++k) {
    if (m_nodes.tickedOf(m_nodes.idAt(k)))
      ticked.push_back(k);
  }
  return ticked;
}

void TagModel::replaceAll(
    const std::function<bool(int* parentIndex, std::string_view* gbk)>& next) {
  // Built aside, so that the views never see the tags half loaded (next may let events run).
  TagNodes nodes;
  int parentIndex = -1;
  std::string_view gbk;
  // next fills in one tag per call and returns false at the end. Its parentIndex refers to the
  // tags already read in this load, not to those still shown, and -1 is the starting value. Both
  // variables outlive a turn of the loop, so a value next leaves alone carries over from the
  // previous tag.
  while (next(&parentIndex, &gbk))
    nodes.appendAt(nodes.appendPlace(parentIndex), gbk);
  nodes.compact();
  beginResetModel();
  m_nodes = std::move(nodes);
  endResetModel();
}

QModelIndex TagModel::index(int row, int column, const QModelIndex& parent) const {
  const int id = idOf(parent);
  if (column != 0 || row < 0 || row >= m_nodes.childCount(id))
    return {};
  return createIndex(row, 0, static_cast<quintptr>(m_nodes.childAt(id, row)));
}

QModelIndex TagModel::parent(const QModelIndex& child) const {
  if (!child.isValid())
    return {};
  // For a top-level tag the parent is the root node, which modelIndexOfId turns into the invalid
  // index Qt expects.
  return modelIndexOfId(m_nodes.parentOf(idOf(child)));
}

int TagModel::rowCount(const QModelIndex& parent) const {
  // By Qt's convention only column 0 has children.
  return parent.column() > 0 ? 0 : m_nodes.childCount(idOf(parent));
}

int TagModel::columnCount(const QModelIndex&) const {
  return 1;
}

bool TagModel::hasChildren(const QModelIndex& parent) const {
  return rowCount(parent) > 0;
}

QVariant TagModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid())
    return {};
  const int id = idOf(index);
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
      return gbkToQString(m_nodes.textOf(id));
    case Qt::CheckStateRole:
      return static_cast<int>(m_nodes.tickedOf(id) ? Qt::Checked : Qt::Unchecked);
    default:
      return {};
  }
}

Qt::ItemFlags TagModel::flags(const QModelIndex& index) const {
  if (!index.isValid())
    return Qt::NoItemFlags;
  return Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsEditable;
}

bool TagModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (!index.isValid())
    return false;
  const int id = idOf(index);
  if (role == Qt::CheckStateRole) {
    const bool ticked = value.toInt() == Qt::Checked;
    if (ticked != m_nodes.tickedOf(id)) {
      m_nodes.setTicked(id, ticked);
      changed(id, Qt::CheckStateRole);
    }
    return true;
  }
  if (role == Qt::EditRole || role == Qt::DisplayRole) {
    const std::optional<std::string> gbk = qStringToGbk(value.toString());
    // Text that GBK cannot hold is refused and the tag keeps its old text.
    if (!gbk)
      return false;
    m_nodes.setText(id, *gbk);
    changed(id, Qt::DisplayRole);
    return true;
  }
  return false;
}

bool TagModel::insertRows(int row, int count, const QModelIndex& parent) {
  const int id = idOf(parent);
  // row may equal the child count, which appends.
  if (parent.column() > 0 || row < 0 || row > m_nodes.childCount(id) || count < 1)
    return false;
  beginInsertRows(parent, row, row + count - 1);
  // Each new tag goes in after the one before: row 2 with count 3 fills rows 2, 3 and 4, the range
  // announced above.
  for (int r = row; r < row + count; ++r)
    m_nodes.insertChild(id, r, {});
  endInsertRows();
  return true;
}

bool TagModel::removeRows(int row, int count, const QModelIndex& parent) {
  const int id = idOf(parent);
  if (parent.column() > 0 || row < 0 || count < 1 || row + count > m_nodes.childCount(id))
    return false;
  beginRemoveRows(parent, row, row + count - 1);
  // From last to first, so that the rows still to be removed keep their numbers: row 1 with count
  // 3 removes 3, 2, then 1.
  for (int r = row + count - 1; r >= row; --r)
    m_nodes.removeChild(id, r);
  endRemoveRows();
  return true;
}

}  // namespace mirovane
