// The item model of the tag tree: one column of tags with check boxes and editable labels over
// TagNodes, addressed both by model index (for the view) and by pre-order position (the tree's
// index). Every change is announced to the views. User-interface thread only.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include <QAbstractItemModel>

#include "tags/tag_nodes.h"

namespace mirovane {

class TagModel final : public QAbstractItemModel {
  Q_OBJECT
 public:
  explicit TagModel(QObject* parent = nullptr);

  // By position; a position that names no tag gives -1, "", false, or changes nothing.
  int tagCount() const { return m_nodes.tagCount(); }
  int parentOf(int index) const;  // -1 for a top-level tag
  std::string_view textOf(int index) const;
  bool tickedOf(int index) const;
  void setTicked(int index, bool ticked);
  void setText(int index, std::string_view gbk);
  // A last child of the tag at parentIndex, or a last top-level tag when parentIndex names none.
  // Returns the new tag's position.
  int append(int parentIndex, std::string_view gbk);
  // Removes the tag with its sub-tree.
  void remove(int index);
  void removeAll();
  std::vector<int> tickedTags() const;  // ascending

  // Replaces every tag by the tags next() gives, in one reset of the model: each call of next
  // sets *parentIndex and *gbk for one more tag, appended as append(*parentIndex, *gbk) would,
  // and returns false when there is none (*gbk need only stay valid until the next call).
  void replaceAll(const std::function<bool(int* parentIndex, std::string_view* gbk)>& next);

  QModelIndex modelIndexAt(int index) const;    // invalid for no such tag
  int indexOf(const QModelIndex& index) const;  // -1 for an invalid index

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  bool hasChildren(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Check state (Qt::Checked ticks, anything else unticks) and the label (false, unchanged,
  // when GBK cannot hold the text).
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  // New tags with empty labels; removal takes each tag's sub-tree with it.
  bool insertRows(int row, int count, const QModelIndex& parent = {}) override;
  bool removeRows(int row, int count, const QModelIndex& parent = {}) override;

 private:
  int idOf(const QModelIndex& index) const;  // the root for an invalid index
  QModelIndex modelIndexOfId(int id) const;
  void changed(int id, int role);

  TagNodes m_nodes;
};

}  // namespace mirovane
