/*
 * Moves a file and then rewrites its record, with a journal entry spanning both steps. The order
 * matters: the entry is written before the file is touched and finished only after the record is
 * updated, so an interruption in between leaves an entry to recover from.
 */
#include "tagging/file_ops.h"

#include <optional>

#include "files/move_journal.h"
#include "library/schema.h"
#include "library/startup.h"
#include "library/table_store.h"
#include "messages/store_messages.h"

namespace mirovane::tagging {

bool fitsPathField(std::string_view gbkPath) {
  return gbkPath.size() <= static_cast<std::size_t>(schema::kPathWidth);
}

MoveResult moveWithRecord(TableStore& store, const std::string& gbkFrom, const std::string& gbkTo,
                          const std::string& fsFrom, const std::string& fsTo,
                          files::FileSystem& system) {
  MoveResult result;
  if (!fitsPathField(gbkTo)) {
    result.reason = "新路径超过 " + std::to_string(schema::kPathWidth) + " 字节，无法完整记录";
    return result;
  }
  // An empty folder means no journal: the move then runs directly on the given file system, with
  // an empty temporary path.
  const std::string folder = files::moveJournalFolder();
  std::optional<files::MoveEntry> entry;
  files::FileError error = files::FileError::None;
  if (folder.empty()) {
    error = files::moveFile(fsFrom, fsTo, {}, system);
  } else {
    // The same temporary path goes into the entry and to moveFile, so the entry names the file the
    // move really uses.
    const std::string temp = files::temporaryPathFor(fsTo);
    entry = files::MoveEntry::begin(folder, {fsFrom, fsTo, temp, gbkFrom, gbkTo});
    // Without a written entry the move is not started.
    if (!entry) {
      result.reason = fileErrorText(files::FileError::JournalFailed);
      return result;
    }
    system.reached(files::MoveStep::Recorded);
    files::JournaledFileSystem journaled(system, *entry);
    error = files::moveFile(fsFrom, fsTo, temp, journaled);
  }
  if (error != files::FileError::None) {
    // A move that reported failure is not left for the next start to handle, so its entry ends
    // here.
    if (entry)
      entry->finish();
    result.reason = fileErrorText(error);
    return result;
  }
  result.moved = true;
  if (!pointFileTagRecordAt(store, gbkFrom, gbkTo)) {
    // The entry stays: the next start points the record at the file.
    result.recordPending = true;
    return result;
  }
  system.reached(files::MoveStep::RecordUpdated);
  if (entry)
    entry->finish();
  return result;
}

}  // namespace mirovane::tagging
