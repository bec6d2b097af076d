// Shared pieces of the tag tests: a shown tree view with a TagTree attached and the tree's
// shape as (parent index, UTF-8 text) per tag index.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QLineEdit>
#include <QTreeView>

#include "tags/qt/tag_tree.h"
#include "tests/support/gbk.h"

namespace mirovane::testing {

// (parent index, text) per tag index.
using Outline = std::vector<std::pair<int, std::string>>;
Outline outlineOf(const TagTree& tree);
// Adds the tags in index order; every parent must come before its children.
void build(TagTree& tree, const Outline& outline);

// The visible in-place editor of the tree, or null (closed editors linger until deleted).
QLineEdit* openEditor(QTreeView* widget);

// The item reached by rows from the top ({2}: the third top-level item; {0, 1}: the second
// child of the first), invalid when there is none; and its label as the view shows it.
QModelIndex itemAt(const QTreeView* widget, std::initializer_list<int> rows);
QString shownText(const QTreeView* widget, std::initializer_list<int> rows);

// A visible 185 x 502 tree, as in the window, with a TagTree attached.
struct ShownTree {
  ShownTree();
  std::unique_ptr<QWidget> window;
  QTreeView* widget;
  TagTree* tree;
};

}  // namespace mirovane::testing
