// A folder's entries, and stand-ins for the file layer's system calls (files/file_ops.h): a rename
// that always meets another file system, a source that cannot be removed, a process killed at a
// step of a move. Not thread-safe; one per test.
#pragma once

#include <signal.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>

#include "files/file_ops.h"

namespace mirovane::testing {

// The names in a folder.
inline std::set<std::string> entriesIn(const std::string& dir) {
  std::set<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    out.insert(e.path().filename().string());
  return out;
}

// Every rename between two folders fails as it does between two file systems; a rename within
// one folder (the copy's put into place) works.
class CrossDeviceFileSystem : public files::FileSystem {
 public:
  int renameNoReplace(const std::string& from, const std::string& to) override {
    if (folderOf(from) != folderOf(to))
      return EXDEV;
    return files::FileSystem::renameNoReplace(from, to);
  }

 private:
  static std::string folderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }
};

// Across file systems, and the source cannot be removed.
class SourceStuckFileSystem : public CrossDeviceFileSystem {
 public:
  int unlinkSource(const std::string&) override { return EACCES; }
};

// Kills the calling process with SIGKILL when a move reaches step; optionally across file
// systems.
class KillAtStepFileSystem : public CrossDeviceFileSystem {
 public:
  KillAtStepFileSystem(files::MoveStep step, bool crossDevice)
      : m_step(step), m_crossDevice(crossDevice) {}
  int renameNoReplace(const std::string& from, const std::string& to) override {
    return m_crossDevice ? CrossDeviceFileSystem::renameNoReplace(from, to)
                         : files::FileSystem::renameNoReplace(from, to);
  }
  bool reached(files::MoveStep step) override {
    if (step == m_step)
      ::raise(SIGKILL);
    return true;
  }

 private:
  files::MoveStep m_step;
  bool m_crossDevice;
};

}  // namespace mirovane::testing
