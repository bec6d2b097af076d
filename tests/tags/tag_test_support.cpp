/*
 * Gives the tag tests a tree in a real, shown window and turns its contents into plain values and
 * back. Clicks need that window, because item rectangles come from a laid-out view.
 */
#include "tests/tags/tag_test_support.h"

#include <QTest>

namespace mirovane::testing {

Outline outlineOf(const TagTree& tree) {
  Outline out;
  for (int k = 0; k < tree.itemCount(); ++k)
    out.emplace_back(tree.parentOf(k), utf8(tree.textOf(k)));
  return out;
}

void build(TagTree& tree, const Outline& outline) {
  for (const auto& [parent, text] : outline)
    tree.addItem(parent, gbk(text.c_str()));
}

QLineEdit* openEditor(QTreeView* widget) {
  for (auto* line : widget->viewport()->findChildren<QLineEdit*>()) {
    if (line->isVisible())
      return line;
  }
  return nullptr;
}

QModelIndex itemAt(const QTreeView* widget, std::initializer_list<int> rows) {
  // An invalid index stands for the root of a Qt model, so the first row number counts top-level
  // items.
  QModelIndex at;
  for (int row : rows)
    at = widget->model()->index(row, 0, at);
  return at;
}

QString shownText(const QTreeView* widget, std::initializer_list<int> rows) {
  return itemAt(widget, rows).data(Qt::DisplayRole).toString();
}

ShownTree::ShownTree() : window(std::make_unique<QWidget>()) {
  // The window owns the view as its Qt child, so the struct's plain pointer must not be deleted.
  widget = new QTreeView(window.get());
  widget->setObjectName(QStringLiteral("树型框_标签管理器"));
  widget->setGeometry(6, 16, 185, 502);
  tree = new TagTree(widget);
  window->resize(200, 540);
  window->show();
  window->activateWindow();
  (void)QTest::qWaitForWindowExposed(window.get());
}

}  // namespace mirovane::testing
