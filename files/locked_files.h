// Files on which this process holds POSIX record locks: the table files and their companions.
// Closing any descriptor of such a file drops every lock the process holds on it, so the file
// layer (file_layer.h) parks its descriptors of these files for reuse instead of closing them.
// Thread-safe.
#pragma once

#include <string>

namespace mirovane::files {

// path names a database file; its "-wal", "-shm" and "-journal" companions are covered too.
void registerLockedFile(const std::string& path);
void unregisterLockedFile(const std::string& path);

// The same with use counts, keyed by path: several stores in one process may open one file, and
// it stays registered until the last of them lets it go.
void retainLockedFile(const std::string& path);
void releaseLockedFile(const std::string& path);

}  // namespace mirovane::files
