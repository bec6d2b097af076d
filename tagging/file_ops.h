// Our own small layer over POSIX for the file operations of the result list: copy with
// replace, move that never replaces (also across file systems), and existence tests.
// Paths are file-system (UTF-8) paths. Thread-safe: no shared state.
#pragma once

#include <string>

namespace mirovane::tagging {

class FileOps {
 public:
  virtual ~FileOps() = default;

  // Copies the regular file from onto to, replacing a file already at to. The bytes go to a
  // temporary file beside to first, so a failed copy leaves an existing to untouched.
  bool copyFile(const std::string& from, const std::string& to);

  // Moves from to to; fails when something already exists at to. A move across file systems
  // copies, verifies the copy byte for byte and then removes the source.
  bool moveFile(const std::string& from, const std::string& to);

  // Something (file, folder, ...) exists at path, following symbolic links.
  bool exists(const std::string& path);
  bool isDirectory(const std::string& path);
  // Both paths name the same file (same device and inode).
  bool sameFile(const std::string& a, const std::string& b);

 protected:
  // The one system call a move starts with: a rename that fails with EEXIST instead of
  // replacing. Returns 0 or an errno value. Tests override it to simulate EXDEV.
  virtual int renameNoReplace(const std::string& from, const std::string& to);
};

// The layer the program uses.
FileOps& defaultFileOps();

}  // namespace mirovane::tagging
