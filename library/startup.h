// Start-up opening of the two tables in <program directory>/data: creates what is missing, then
// opens the tag table and the file-tag table. Not thread-safe.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/move_journal.h"
#include "library/schema.h"
#include "library/store_failure.h"
#include "library/table_store.h"

namespace mirovane {

// How the program has its store load the tables: a large file-tag table loads in the
// background while the window comes up, and its first use waits for it.
BackgroundLoading programBackgroundLoading();

// The program's field description list: three entries, filled in by start-up opening.
using FieldDescriptionList = std::array<FieldDescription, 3>;
FieldDescriptionList emptyFieldDescriptionList();

// Why a table file is reported at start-up, beyond what the store's error says.
enum class StartupReason {
  StoreFailure,    // see error
  NotRegularFile,  // a FIFO, device, socket or folder stands in its place; never opened
  BrokenLink,      // a symbolic link that leads nowhere usable; left as it is
  NoPermission,    // the file (or data/) may not be read
  ReadOnly,        // opened, but only for reading: the file may not be written
  ReadOnlyFolder,  // opened, but data/ may not be written, so no change can be saved
  Foreign,         // a file that is not one of our tables; examined without a change
  Missing,         // nothing at all is there (reported to readers; start-up creates it)
  UnsettledMove,   // file is a pending-move entry left alone (moveReason says why)
};

// One table that could not be created or opened, or opened for reading only.
struct StartupProblem {
  std::string file;       // full path (UTF-8)
  bool creating = false;  // true: creating failed; false: opening failed
  StoreError error;
  std::string detail;  // engine or system detail (UTF-8)
  StartupReason reason = StartupReason::StoreFailure;
  files::UnsettledReason moveReason = files::UnsettledReason::UnsafePath;  // for UnsettledMove
  LayoutProblem layout = LayoutProblem::None;  // what our check of the file found, if anything
  int linkError = 0;                           // for BrokenLink: why the link leads nowhere
};

// Looks at the table file at path as every opener does before the engine may open it: with
// lstat first (only a regular file, directly or by a link, is ever opened, so a FIFO never
// blocks); for one of our tables an interrupted commit is rolled back and a journal no writer
// holds removed (table_file::settleJournal); then the file is read without a change to it or
// its companions, so a file that is not one of ours, or whose fields are not expected, stays
// as it was. nullopt when the engine may open it; otherwise why not.
std::optional<StartupProblem> examineTable(const std::string& path,
                                           std::span<const FieldDescription> expected);

std::string tagTablePath(const std::string& programDir);      // .../data/taglist.edb
std::string fileTagTablePath(const std::string& programDir);  // .../data/filetag.edb

// Runs the start-up opening: creates a table only where nothing at all is in its place, opens
// both, then settles the moves a killed run left pending (files/move_journal.h; an entry left
// alone is listed as an UnsettledMove problem) and removes the temporaries it left in data/.
// Nothing that is not a regular file is ever opened, so a FIFO in place of a table never blocks.
// Afterwards the file-tag table is current when it could be opened. Returns what failed; empty when
// both tables are open for writing.
std::vector<StartupProblem> startupOpen(TableStore& store, FieldDescriptionList& fields,
                                        const std::string& programDir);
// The same for a data folder named directly (programDir + "/data" above).
std::vector<StartupProblem> startupOpenFolder(TableStore& store, FieldDescriptionList& fields,
                                              const std::string& dataDir);

// Makes the first file-tag record whose 路径 is wrongPath name rightPath instead. True when it
// does or when no record names wrongPath; false when the file-tag table is not open or the
// write failed. The file-tag table is current afterwards.
bool pointFileTagRecordAt(TableStore& store, std::string_view wrongPath,
                          std::string_view rightPath);

// The directory of the running executable, without a trailing "/".
std::string programDirectory();

}  // namespace mirovane
