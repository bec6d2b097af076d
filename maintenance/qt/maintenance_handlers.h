// Click handlers of the group box "数据库管理器": clearing either table, exporting either table
// to a text file in <program dir>/data, and importing such a file back. Each handler selects
// its table, does its work and tells the user the outcome through Dialogs.
// programDir names the program's folder (the one holding data/).
// User-interface thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "maintenance/text_import.h"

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

// Shows how far a long import is and offers Cancel. The window's one is a progress dialog that
// appears once the import has taken about half a second; tests pass their own.
class ImportProgressView {
 public:
  virtual ~ImportProgressView() = default;
  // False when the user asked to cancel. Keeps the window responsive.
  virtual bool update(ImportStage stage, std::uint64_t done, std::uint64_t total) = 0;
  // The tree is being rebuilt (done of total tags); from now on nothing can be cancelled.
  // False when the window is to close: the rebuilding stops there.
  virtual bool finishing(std::uint64_t done, std::uint64_t total) = 0;
};
// Makes the view for one import; the view goes away when the import ends.
using ImportProgressFactory = std::function<std::unique_ptr<ImportProgressView>()>;
// The progress pump's dialog over the application's active window (ui/progress_pump.h).
std::unique_ptr<ImportProgressView> makeProgressDialog();

// Reads and checks data/taglist.txt, then after a confirmation replaces the tag table with it
// in one transaction and reloads the tree from the table. A refused or cancelled import
// changes neither table nor the tree. A close of the window cancels as 取消 does, without a
// word; once the table is written it only stops the tree's reload.
void importTagTable(TableStore& store, Dialogs& dialogs, const std::string& programDir,
                    TagTree& tree, const ImportProgressFactory& progress = makeProgressDialog);
// Reads and checks data/filetag.txt, then after a confirmation merges it into the file-tag
// table in one transaction (see applyImport) and reports the counts added and updated.
void importFileTagTable(TableStore& store, Dialogs& dialogs, const std::string& programDir,
                        const ImportProgressFactory& progress = makeProgressDialog);

}  // namespace maintenance
}  // namespace mirovane
