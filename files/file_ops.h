// Copying and moving user files through the file layer, temporary-file naming and the seam
// through which tests replace the system calls a move depends on. Only regular files (and, for
// a move, symbolic links, which move as links) are copied or moved; the table files this
// process keeps locked are never replaced or moved. Paths are file-system (UTF-8) paths.
// Thread-safe: no shared state beyond the temporary-name counter.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "files/file_layer.h"

namespace mirovane::files {

enum class FileError {
  None,
  Missing,         // nothing at the source path
  NotRegularFile,  // the source (or what sits at the target) is a folder, FIFO, device, ...
  TargetExists,    // a move never replaces
  LockedFile,      // a table file the store holds open
  ReadFailed,      // reading the source failed
  WriteFailed,     // creating, writing or syncing the new file failed (disk full, no rights)
  VerifyFailed,    // the copy differs from the source
  SourceKept,      // cross-device move: the source could not be removed; the copy was removed
  RenameFailed,    // any other failure of the final rename
  JournalFailed,   // the pending move could not be recorded, so it was not started
};

// The points of a move at which a killed process leaves a distinct state on disk.
enum class MoveStep {
  Recorded,       // journal entry written; nothing else done
  CopyStarted,    // cross-device: the temporary copy is partly written
  CopyWritten,    // cross-device: the temporary copy is complete and synced
  InPlace,        // the file is at the target (same device: renamed; cross: copy in place)
  SourceRemoved,  // cross-device: the source is gone
  RecordUpdated,  // the caller has updated the table record; the journal entry remains
};

// The system calls of a move, replaceable by tests (a rename across file systems, an unlink
// that fails, a kill at a given step).
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  // rename(2) that fails with EEXIST rather than replace. Returns 0 or an errno value.
  virtual int renameNoReplace(const std::string& from, const std::string& to);
  // unlink(2) of a move's source. Returns 0 or an errno value.
  virtual int unlinkSource(const std::string& path);
  // Called as a move reaches each step; returns true by default. False at CopyWritten stops
  // the move before its copy is put in place (the copy is removed); elsewhere it is ignored.
  virtual bool reached(MoveStep step);
};

// The real system calls.
FileSystem& systemFileSystem();

// What sits at path, without following a final symbolic link.
enum class EntryKind { Missing, Regular, Directory, SymbolicLink, Other };
EntryKind entryKind(const std::string& path);

// True when both name one file (same device and inode), following links.
bool sameFile(const std::string& a, const std::string& b);

// Byte-for-byte comparison of two regular files, read through the file layer.
bool sameContent(const std::string& a, const std::string& b);

// True when the process pid may be a run of this program still at work: alive and running
// the same executable (a process that cannot be inspected counts as alive). This process too.
bool runAlive(pid_t pid);

// The name for a temporary file that will become target: a hidden name beside it, carrying
// this process's id so that removeStaleTemporaries can tell a dead run's leftovers.
std::string temporaryPathFor(const std::string& target);

// True when name (a last path component) is one temporaryPathFor gives a target whose last
// component is targetName.
bool isTemporaryNameFor(std::string_view name, std::string_view targetName);

// Creates a new file for writing under a fresh temporaryPathFor(target) (never an existing
// one), returning it with its path in *path; nullopt when it cannot be created. Give it back
// with closeFile; put it in place with rename(2) and syncFolderOf.
std::optional<OpenedFile> createTemporaryFor(const std::string& target, std::string* path,
                                             mode_t mode = 0666);

// Removes, in folder (the program's data folder), the temporaries (and their database
// companions) that runs no longer alive have left, also those named as earlier builds named
// them. Returns how many entries were removed.
int removeStaleTemporaries(const std::string& folder);

// Makes the directory entry changes in path's folder durable.
bool syncFolderOf(const std::string& path);

// How many copies (copyFile, and a move's copy across file systems) this process has synced to
// disk before putting them in place; for tests that a copy is durable when it is used.
int copySyncCountForTesting();

// Copies the regular file at from (a link is followed) onto to, replacing a regular file
// there. The bytes go to a temporary first, so a failed copy leaves to as it was and nothing
// behind. Copying a file onto itself does nothing and succeeds.
FileError copyFile(const std::string& from, const std::string& to);

// Moves from to to without replacing anything. When the rename crosses file systems the file
// is copied to temp (in to's folder), verified, renamed into place, and the source removed;
// when the source cannot be removed the copy is removed again (SourceKept). A symbolic link
// moves as a link. temp is named by the caller so that a journal can record it beforehand;
// empty means temporaryPathFor(to).
FileError moveFile(const std::string& from, const std::string& to, const std::string& temp = {},
                   FileSystem& system = systemFileSystem());

}  // namespace mirovane::files
