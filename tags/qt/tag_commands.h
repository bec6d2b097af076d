// The commands of the tag tree's pop-up menu "标签右键菜单" and the rename handler, as plain
// handler functions over the tag tree, the table store and the dialogs. User-interface thread
// only.
#pragma once

namespace mirovane {

class Dialogs;
class TableStore;
class TagTree;

// 新增顶级标签: a new last top-level tag "新标签".
void newTopLevelTag(TagTree& tree);
// 新增同级标签: a new last child "新标签" of the selected tag's parent.
void newSiblingTag(TagTree& tree, Dialogs& dialogs);
// 新增下级标签: a new last child "新标签" of the selected tag, which is expanded.
void newChildTag(TagTree& tree, Dialogs& dialogs);
// 删除此标签: after confirmation, deletes the selected tag with its sub-tree (if any) and
// saves the tree. When the save fails the tree is loaded from the table again (which is as it
// was), so it shows what is stored, and a notice says the change was not kept.
void deleteThisTag(TagTree& tree, TableStore& store, Dialogs& dialogs);
// 清空所有标签: after confirmation, empties the tree (the table is left as it is).
void clearAllTags(TagTree& tree, Dialogs& dialogs);
// 清空所有勾选: unticks every tag.
void clearAllTicks(TagTree& tree);

// Committing a rename, while TagTree::labelEditFinished is handled: saves the tree with the old
// text, then writes the edited text into the record of the selected tag, all in one
// transaction. A refused edit (text GBK cannot hold) or a failed save is shown as a notice; after
// a failed save the tree is loaded from the table again, as for a delete.
void commitRename(TagTree& tree, TableStore& store, Dialogs& dialogs);

}  // namespace mirovane
