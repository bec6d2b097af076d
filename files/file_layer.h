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

// pread(2) until count bytes or the end of the file, retrying interrupted reads; -1 on a read
// error. Reads by offset, so that a parked descriptor's shared file position never matters.
ssize_t readAt(int fd, char* buffer, std::size_t count, off_t offset);

// True when the file with this status (reached by path) is a registered file or a companion
// of one.
bool isLockedFile(const struct stat& status, const std::string& path);

// Descriptors parked right now, for tests.
int parkedDescriptorCountForTesting();

}  // namespace mirovane::files
