// The tag tree: index-based operations over the window's QTreeWidget (index = depth-first
// pre-order position), its in-place editing and check-box behaviour, and its mirror in the tag
// table. User-interface thread only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QPoint>

class QTreeWidget;
class QTreeWidgetItem;

namespace mirovane {

class TableStore;

// Attaches to a tree widget for the widget's lifetime (the widget is the QObject parent).
class TagTree : public QObject {
  Q_OBJECT
 public:
  // Sets up the widget: check boxes, in-place editing, lines and expand buttons, no header.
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
  // Indices of the ticked tags, ascending.
  std::vector<int> tickedTags() const;

 signals:
  // An in-place edit ended (finished or abandoned), before the item's text changes. When the
  // handlers return, the item takes editedText().
  void labelEditFinished(int index);
  // The right mouse button was pressed on the tree (global position of the press); an item
  // under the press has already been made the selected tag.
  void rightPressed(QPoint globalPos);

 private:
  QTreeWidget* m_widget;
  // Implementation state (index cache, edit state) is declared by the implementation.
};

// Loads the tree from the tag table (start-up): records in table order, each under its 父ID.
void loadTagTree(TagTree& tree, TableStore& store);
// Rewrites the tag table from the tree in one transaction. False (table unchanged) on failure.
bool saveTagTree(const TagTree& tree, TableStore& store);

}  // namespace mirovane
