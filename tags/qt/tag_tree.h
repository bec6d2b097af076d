// The tag tree: index-based operations over the tags shown in the window's tree view (index =
// depth-first pre-order position), its in-place editing and check-box behaviour, and its mirror
// in the tag table. User-interface thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QPersistentModelIndex>
#include <QPoint>
#include <QRect>
#include <QString>

class QTreeView;
class QWidget;

namespace mirovane {

class TableStore;
class TagEditDelegate;
class TagModel;

// Attaches to a tree view for the view's lifetime (the view is the QObject parent) and gives it
// the tags' model.
class TagTree : public QObject {
  Q_OBJECT
 public:
  // Sets up the view: check boxes, in-place editing, lines and expand buttons, no header, and
  // a column as wide as its widest label, so that a label wider than the tree scrolls
  // horizontally rather than being cut.
  explicit TagTree(QTreeView* view);

  QTreeView* widget() const { return m_widget; }
  TagModel* model() const { return m_model; }

  int itemCount() const;
  int parentOf(int index) const;        // -1 for top-level and for no such item
  std::string textOf(int index) const;  // GBK, whole; "" for no such item
  // Appends a last child of parentIndex, or a last top-level item when parentIndex names no
  // item. Not ticked, not selected. Returns the new item's index.
  int addItem(int parentIndex, std::string_view gbkText);
  void deleteItem(int index);
  void clear();
  // Empties the tree, then for each tag next() gives (see TagModel::replaceAll) does what
  // addItem(parentIndex, gbk) and then expand(parentIndex) would, with the view told once.
  void replaceItems(const std::function<bool(int* parentIndex, std::string_view* gbk)>& next);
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
  QRect checkBoxRect(const QModelIndex& item) const;
  QRect textRect(const QModelIndex& item) const;
  // Scrolls sideways so that the item's check box and label show, from the check box on when
  // both do not fit.
  void bringIntoViewSideways(const QModelIndex& item);
  void editorOpened(const QModelIndex& index);
  void editorCommitted(const QString& typed);
  void editorClosed();

  QTreeView* m_widget;
  // Kept so that events arriving while the view is being destroyed are told apart without
  // calling into it.
  QWidget* m_viewport;
  TagModel* m_model;
  TagEditDelegate* m_delegate;

  // The item whose text a left press hit while it was the selected tag; the release on the
  // same text opens the editor. Invalid otherwise.
  QPersistentModelIndex m_pressedSelectedText;
  bool m_mouseDown = false;  // a button is held on the viewport

  // The open (or just closed) in-place edit.
  QPersistentModelIndex m_editIndex;
  QString m_typed;
  bool m_committed = false;
  bool m_inEditHandlers = false;
  bool m_editRefused = false;
  std::string m_editedText;  // GBK; meaningful only while m_inEditHandlers
};

}  // namespace mirovane
