// The tag tree: index-based operations over the window's QTreeWidget (index = depth-first
// pre-order position), its in-place editing and check-box behaviour, and its mirror in the tag
// table. User-interface thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QRect>
#include <QString>

class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

namespace mirovane {

class TableStore;
class TagEditDelegate;

// Attaches to a tree widget for the widget's lifetime (the widget is the QObject parent).
class TagTree : public QObject {
  Q_OBJECT
 public:
  // Sets up the widget: check boxes, in-place editing, lines and expand buttons, no header, and
  // a column as wide as its widest label, so that a label wider than the tree scrolls
  // horizontally rather than being cut.
  explicit TagTree(QTreeWidget* widget);

  QTreeWidget* widget() const { return m_widget; }

  int itemCount() const;
  int parentOf(int index) const;        // -1 for top-level and for no such item
  std::string textOf(int index) const;  // GBK, whole; "" for no such item
  // Appends a last child of parentIndex, or a last top-level item when parentIndex names no
  // item. Not ticked, not selected. Returns the new item's index.
  int addItem(int parentIndex, std::string_view gbkText);
  void deleteItem(int index);
  void clear();
  int tickStateOf(int index) const;  // 0, 1, or -1 for no such item
  void setTickState(int index, int state);
  void expand(int index);
  int selectedTag() const;  // -1 when none
  void select(int index);   // -1 clears the selection
  // While labelEditFinished is being handled: the typed text, or the current text when the
  // edit was abandoned. "" at any other time.
  std::string editedText() const;
  // While labelEditFinished is being handled: true when the typed text holds a character GBK
  // cannot represent. The edit is then refused: editedText() is the current text and the item
  // keeps it.
  bool editRefused() const { return m_inEditHandlers && m_editRefused; }
  // Ends an open in-place edit as Enter does: labelEditFinished is emitted with the typed text
  // and the item takes it. Does nothing when no edit is open.
  void finishEdit();
  // Indices of the ticked tags, ascending.
  std::vector<int> tickedTags() const;

  // Where an item's check box and its text lie, in viewport coordinates; empty for no such
  // item or an item that is not laid out (a collapsed parent).
  QRect checkBoxRect(int index) const;
  QRect textRect(int index) const;

 signals:
  // An in-place edit ended (finished or abandoned), before the item's text changes. When the
  // handlers return, the item takes editedText().
  void labelEditFinished(int index);
  // The right mouse button was pressed on the tree (global position of the press); an item
  // under the press has already been made the selected tag.
  void rightPressed(QPoint globalPos);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QTreeWidgetItem* itemAt(int index) const;
  int indexOf(const QTreeWidgetItem* item) const;
  void ensureOrder() const;
  QModelIndex modelIndexOf(const QTreeWidgetItem* item) const;
  QTreeWidgetItem* itemOf(const QModelIndex& index) const;
  QRect checkBoxRect(const QTreeWidgetItem* item) const;
  QRect textRect(const QTreeWidgetItem* item) const;
  void editorOpened(const QModelIndex& index);
  void editorCommitted(const QString& typed);
  void editorClosed();

  QTreeWidget* m_widget;
  // Kept so that events arriving while the widget is being destroyed are told apart without
  // calling into it.
  QWidget* m_viewport;
  TagEditDelegate* m_delegate;

  // Pre-order cache: m_order[k] is the item of index k; each tag item holds k itself. Valid
  // only while m_orderValid; our own edits keep it up to date, anything else drops it.
  mutable std::vector<QTreeWidgetItem*> m_order;
  mutable bool m_orderValid = false;
  bool m_ownChange = false;  // set while we change the widget ourselves

  // The item whose text a left press hit while it was the selected tag; the release on the
  // same text opens the editor. Null otherwise.
  QTreeWidgetItem* m_pressedSelectedText = nullptr;

  // The open (or just closed) in-place edit.
  QPersistentModelIndex m_editIndex;
  QString m_typed;
  bool m_committed = false;
  bool m_inEditHandlers = false;
  bool m_editRefused = false;
  std::string m_editedText;  // GBK; meaningful only while m_inEditHandlers
};

// Loads the tree from the tag table: records in table order, each under its 父ID.
// Does nothing when the tag table is not open.
// REQUIRES: the tree is empty (the items are appended after whatever it holds).
void loadTagTree(TagTree& tree, TableStore& store);
// Rewrites the tag table from the tree in one transaction. False (table unchanged) on failure.
bool saveTagTree(const TagTree& tree, TableStore& store);
// The same; on failure *reason (when given) says why, in Chinese UTF-8, for a message.
bool saveTagTree(const TagTree& tree, TableStore& store, std::string* reason);
// A rename's table work in one transaction: the tree is saved as it stands, then the record
// whose 本ID is recordId gets gbkText (cut at whole characters). Nothing is written when no
// record has that 本ID. False (table unchanged) on failure, *reason as above.
bool saveTagTreeRenaming(const TagTree& tree, TableStore& store, int recordId,
                         std::string_view gbkText, std::string* reason);

// The width of 标签内容 in bytes; texts are cut to it at whole characters when stored.
inline constexpr std::size_t kTagTextWidth = 20;

}  // namespace mirovane
