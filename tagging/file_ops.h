// The file operations of the tagging handlers that touch the file-tag table: the rule that no
// path is ever stored cut, and moving a file so that its record follows it, across a crash
// too (files/move_journal.h). Qt-free. Not thread-safe: uses the store's current table.
#pragma once

#include <string>
#include <string_view>

#include "files/file_ops.h"

namespace mirovane {
class TableStore;
}

namespace mirovane::tagging {

// True when the GBK path fits 路径 whole. A longer one would be stored cut, and the cut path
// can name another file (a.txt.old cut to a.txt) or its own folder.
bool fitsPathField(std::string_view gbkPath);

struct MoveResult {
  bool moved = false;
  // Moved, but the record could not be rewritten now; the journal has it rewritten at the
  // next start.
  bool recordPending = false;
  std::string reason;  // why not moved (UTF-8 Chinese); empty when moved
};

// Moves the file at fsFrom to fsTo (never replacing) and rewrites the 路径 of the first
// file-tag record naming gbkFrom to gbkTo. The move is recorded in the journal (when start-up
// set its folder) before it starts and forgotten once the record names the file's place. A
// target path that does not fit 路径 is refused before anything is touched.
// Afterwards the file-tag table is current.
MoveResult moveWithRecord(TableStore& store, const std::string& gbkFrom, const std::string& gbkTo,
                          const std::string& fsFrom, const std::string& fsTo,
                          files::FileSystem& system = files::systemFileSystem());

}  // namespace mirovane::tagging
