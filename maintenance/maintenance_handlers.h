// Click handlers of the group box "数据库管理器": clearing either table, exporting either table
// to a text file in <program dir>/data, and importing such a file back. Each handler selects
// its table, does its work and tells the user the outcome through Dialogs.
// User-interface thread only.
//
// Wiring in the window (each button's clicked signal to one call):
//   按钮_清空标签库  -> clearTagTable(store, dialogs)
//   按钮_清空文件库  -> clearFileTagTable(store, dialogs)
//   按钮_导出标签库  -> exportTagTable(store, dialogs, programDir)
//   按钮_导出文件库  -> exportFileTagTable(store, dialogs, programDir)
//   按钮_导入标签库  -> importTagTable(store, dialogs, programDir, tagTree)
//   按钮_导入1       -> importFileTagTable(store, dialogs, programDir)
// programDir is mirovane::programDirectory(); tagTree is the TagTree on 树型框_标签管理器.
#pragma once

#include <string>

namespace mirovane {

class Dialogs;
class TableStore;
class TagTree;

namespace maintenance {

// After a confirmation, removes every record of the tag table. The tag tree keeps showing its
// tags (the next save writes them back).
void clearTagTable(TableStore& store, Dialogs& dialogs);
// After a confirmation, removes every record of the file-tag table. The edit box and the
// search results keep what they show.
void clearFileTagTable(TableStore& store, Dialogs& dialogs);

// Write the table to data/taglist.txt or data/filetag.txt; the previous file stays whole
// when the export fails.
void exportTagTable(TableStore& store, Dialogs& dialogs, const std::string& programDir);
void exportFileTagTable(TableStore& store, Dialogs& dialogs, const std::string& programDir);

// Reads and checks data/taglist.txt, then after a confirmation replaces the tag table with it
// in one transaction and reloads the tree from the table. A bad file changes nothing.
void importTagTable(TableStore& store, Dialogs& dialogs, const std::string& programDir,
                    TagTree& tree);
// Reads and checks data/filetag.txt, then after a confirmation merges it into the file-tag
// table by hash in one transaction and reports the counts added, updated and skipped.
void importFileTagTable(TableStore& store, Dialogs& dialogs, const std::string& programDir);

}  // namespace maintenance
}  // namespace mirovane
