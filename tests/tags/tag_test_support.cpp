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

QLineEdit* openEditor(QTreeWidget* widget) {
  for (auto* line : widget->viewport()->findChildren<QLineEdit*>()) {
    if (line->isVisible())
      return line;
  }
  return nullptr;
}

ShownTree::ShownTree() : window(std::make_unique<QWidget>()) {
  widget = new QTreeWidget(window.get());
  widget->setObjectName(QStringLiteral("树型框_标签管理器"));
  widget->setGeometry(6, 16, 185, 502);
  tree = new TagTree(widget);
  window->resize(200, 540);
  window->show();
  window->activateWindow();
  (void)QTest::qWaitForWindowExposed(window.get());
}

}  // namespace mirovane::testing
