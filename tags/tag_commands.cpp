/*
 * Carries out the commands of the tag tree's right-click menu and stores finished renames. The
 * menu must be filled before the commands are connected, because each handler is attached to the
 * entry found by its text. The handlers then work on the tree by pre-order position, and deletion
 * and renaming also rewrite the tag table, showing a notice when that fails.
 */
#include "tags/tag_commands.h"

#include <string>

#include <QAction>
#include <QMenu>

#include "tags/tag_tree.h"
#include "text/gbk.h"
#include "ui/dialogs.h"

namespace mirovane {

namespace {

const std::string& newTagText() {
  static const std::string text = text::utf8ToGbk("新标签").value();
  return text;
}

void noticeSaveFailure(Dialogs& dialogs, const std::string& reason) {
  dialogs.notice(QStringLiteral("标签保存失败：") + QString::fromStdString(reason));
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
  // For a selected top-level tag parentOf gives -1, which addItem takes as top level. The new tag
  // becomes the last sibling, not the next one.
  tree.addItem(tree.parentOf(tree.selectedTag()), newTagText());
}

void newChildTag(TagTree& tree, Dialogs& dialogs) {
  if (!needsSelection(tree, dialogs))
    return;
  const int selected = tree.selectedTag();
  tree.addItem(selected, newTagText());
  // The position still names the parent, since a child lands after it in pre-order: with 2
  // selected and its sub-tree at 3 and 4, the child gets 5.
  tree.expand(selected);
}

void deleteThisTag(TagTree& tree, TableStore& store, Dialogs& dialogs) {
  if (!dialogs.confirm(QStringLiteral("确定要删除此标签？其下级标签将一并被删除！")))
    return;
  tree.deleteItem(tree.selectedTag());
  std::string reason;
  if (!saveTagTree(tree, store, &reason))
    noticeSaveFailure(dialogs, reason);
}

void clearAllTags(TagTree& tree, Dialogs& dialogs) {
  if (!dialogs.confirm(QStringLiteral("确定要删除所有标签？这一操作无法撤销！")))
    return;
  tree.clear();
}

void clearAllTicks(TagTree& tree) {
  // The loop runs over a returned list of positions, which stay right because unticking moves no
  // tag.
  for (int index : tree.tickedTags())
    tree.setTickState(index, 0);
}

void commitRename(TagTree& tree, TableStore& store, Dialogs& dialogs) {
  // A refused edit has the current text as its edited text, so the table is rewritten
  // unchanged, as for an abandoned edit.
  std::string reason;
  // The item takes its new text only after this handler returns, so saving the tree alone would
  // store the old label. The selected position serves as the record id because the rewrite numbers
  // records by position.
  if (!saveTagTreeRenaming(tree, store, tree.selectedTag(), tree.editedText(), &reason))
    noticeSaveFailure(dialogs, reason);
  if (tree.editRefused())
    dialogs.notice(QStringLiteral("标签名中有无法保存的字符，标签名未修改"));
}

namespace {

struct Entry {
  const char* text;  // UTF-8; nullptr for a separator
};

constexpr Entry kEntries[] = {{"新增顶级标签"}, {"新增同级标签"}, {"新增下级标签"},
                              {nullptr},        {"删除此标签"},   {nullptr},
                              {"清空所有标签"}, {"清空所有勾选"}};

QAction* findEntry(QMenu& menu, const char* text) {
  const QString wanted = QString::fromUtf8(text);
  for (QAction* action : menu.actions()) {
    if (!action->isSeparator() && action->text() == wanted)
      return action;
  }
  return nullptr;
}

}  // namespace

void fillTagMenu(QMenu& menu) {
  for (const Entry& entry : kEntries) {
    if (entry.text)
      menu.addAction(QString::fromUtf8(entry.text));
    else
      menu.addSeparator();
  }
}

void connectTagCommands(TagTree& tree, QMenu& menu, TableStore& store, Dialogs& dialogs) {
  const auto on = [&](const char* text, auto handler) {
    // An entry whose text differs from the menu's is silently left unconnected.
    if (QAction* action = findEntry(menu, text))
      QObject::connect(action, &QAction::triggered, &tree, handler);
  };
  // The handlers hold references, so the store and dialogs must outlive these connections, which
  // end with the tree.
  on("新增顶级标签", [&tree] { newTopLevelTag(tree); });
  on("新增同级标签", [&tree, &dialogs] { newSiblingTag(tree, dialogs); });
  on("新增下级标签", [&tree, &dialogs] { newChildTag(tree, dialogs); });
  on("删除此标签", [&tree, &store, &dialogs] { deleteThisTag(tree, store, dialogs); });
  on("清空所有标签", [&tree, &dialogs] { clearAllTags(tree, dialogs); });
  on("清空所有勾选", [&tree] { clearAllTicks(tree); });

  QMenu* popup = &menu;
  QObject::connect(&tree, &TagTree::rightPressed, popup,
                   [popup](QPoint globalPos) { popup->popup(globalPos + QPoint(3, 3)); });
  QObject::connect(&tree, &TagTree::labelEditFinished, &tree,
                   [&tree, &store, &dialogs](int) { commitRename(tree, store, dialogs); });
}

}  // namespace mirovane
