// The file layer: every open and close of a user file goes through here. A descriptor of a file
// registered in locked_files.h (or of one of its companions) is never closed:
// it is parked and shared by later opens of the same file, one per file and access mode, because
// closing it would drop the POSIX locks the table store holds on that file.
// Thread-safe.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <optional>
#include <string>

namespace mirovane::files {

struct OpenedFile {
  int fd = -1;
  struct stat status {};  // fstat of fd at open time
  bool parked = false;    // shared with other users; closeFile only gives it back
};

// open(2) with flags (O_CLOEXEC and O_NONBLOCK are added, so a FIFO never blocks) and mode;
// nullopt on failure, when path is not a regular file, and for O_TRUNC on a locked file.
std::optional<OpenedFile> openFile(const std::string& path, int flags, mode_t mode = 0644);
void closeFile(const OpenedFile& file);

// Gives the calling thread a descriptor table of its own (unshare(2) with CLONE_FILES), so that
// its opens and closes do not queue behind other threads' on the process's one table. POSIX
// locks belong to the table through which they were taken, so closing a descriptor on such a
// thread never drops a lock the table store holds: openFile and closeFile there open and close
// directly, and only for reading (any other open fails with EPERM). False when the system
// refuses; the thread then goes on sharing the process's table. Idempotent.
// REQUIRES: the calling thread was started for a piece of work and ends with it (it keeps a copy
// of every descriptor open at the call until it ends), and holds no OpenedFile at the call.
bool useOwnDescriptorTable();

// pread(2) until count bytes or the end of the file, retrying interrupted reads; -1 on a read
// error. Reads by offset, so that a parked descriptor's shared file position never matters.
ssize_t readAt(int fd, char* buffer, std::size_t count, off_t offset);

// True when the file with this status (reached by path) is a registered file or a companion
// of one.
bool isLockedFile(const struct stat& status, const std::string& path);

// Descriptors parked right now, for tests.
int parkedDescriptorCountForTesting();

}  // namespace mirovane::files
