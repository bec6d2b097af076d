#include "tags/qt/tag_commands.h"

#include <string>

#include "tags/qt/tag_table.h"
#include "tags/qt/tag_tree.h"
#include "text/gbk.h"
#include "ui/dialogs.h"

namespace mirovane {

namespace {

const std::string& newTagText() {
  static const std::string text = text::utf8ToGbk("新标签").value();
  return text;
}

// After a failed save the table holds what it held before: the tree is loaded from it again, so
// that it never shows a change that was not kept.
void reloadAfterFailedSave(TagTree& tree, TableStore& store, Dialogs& dialogs,
                           const std::string& reason) {
  tree.clear();
  loadTagTree(tree, store);
  dialogs.notice(QStringLiteral("标签保存失败：") + QString::fromStdString(reason) +
                 QStringLiteral("。这次修改没有保存，标签树已重新载入标签数据库中保存的标签"
                                "（上次保存之后新增的标签也不在其中）。"));
}

bool needsSelection(const TagTree& tree, Dialogs& dialogs) {
  if (tree.selectedTag() >= 0)
    return true;
  dialogs.notice(QStringLiteral("请先选中一个标签"));
  return false;
}

}  // namespace

void newTopLevelTag(TagTree& tree) {
  tree.addItem(-1, newTagText());
}

void newSiblingTag(TagTree& tree, Dialogs& dialogs) {
  if (!needsSelection(tree, dialogs))
    return;
  tree.addItem(tree.parentOf(tree.selectedTag()), newTagText());
}

void newChildTag(TagTree& tree, Dialogs& dialogs) {
  if (!needsSelection(tree, dialogs))
    return;
  const int selected = tree.selectedTag();
  tree.addItem(selected, newTagText());
  tree.expand(selected);
}

void deleteThisTag(TagTree& tree, TableStore& store, Dialogs& dialogs) {
  if (!dialogs.confirm(QStringLiteral("确定要删除此标签？其下级标签将一并被删除！")))
    return;
  tree.deleteItem(tree.selectedTag());
  std::string reason;
  if (!saveTagTree(tree, store, &reason))
    reloadAfterFailedSave(tree, store, dialogs, reason);
}

void clearAllTags(TagTree& tree, Dialogs& dialogs) {
  if (!dialogs.confirm(QStringLiteral("确定要删除所有标签？这一操作无法撤销！")))
    return;
  tree.clear();
}

void clearAllTicks(TagTree& tree) {
  for (int index : tree.tickedTags())
    tree.setTickState(index, 0);
}

void commitRename(TagTree& tree, TableStore& store, Dialogs& dialogs) {
  // A refused edit has the current text as its edited text, so the table is rewritten
  // unchanged, as for an abandoned edit.
  std::string reason;
  if (!saveTagTreeRenaming(tree, store, tree.selectedTag(), tree.editedText(), &reason))
    reloadAfterFailedSave(tree, store, dialogs, reason);
  if (tree.editRefused())
    dialogs.notice(QStringLiteral("标签名中有无法保存的字符，标签名未修改"));
}

}  // namespace mirovane
