// A folder's entries, and stand-ins for the file layer's system calls (files/file_ops.h): a rename
// that always meets another file system, a source that cannot be removed, a process killed at a
// step of a move. Not thread-safe; one per test.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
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

// Puts something that is no regular file at path: "fifo", "socket", "folder", "device" (a
// link to /dev/null), "dangling link" (a link to missing), "link loop". True when it is there;
// *socketFd gets a bound socket's descriptor (the caller closes it), else -1.
inline bool placeInTheWay(const std::string& kind, const std::string& path,
                          const std::string& missing, int* socketFd) {
  *socketFd = -1;
  std::error_code ec;
  if (kind == "fifo")
    return ::mkfifo(path.c_str(), 0600) == 0;
  if (kind == "socket") {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
      return false;
    path.copy(addr.sun_path, path.size());
    *socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    return ::bind(*socketFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  if (kind == "folder")
    return std::filesystem::create_directory(path, ec);
  if (kind == "device")
    std::filesystem::create_symlink("/dev/null", path, ec);
  else if (kind == "dangling link")
    std::filesystem::create_symlink(missing, path, ec);
  else if (kind == "link loop") {
    std::filesystem::create_symlink(path + ".other", path, ec);
    std::filesystem::create_symlink(path, path + ".other", ec);
  } else
    return false;
  return !ec;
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

// Across file systems, and the source changes while it is being copied (another program writes
// to it): the copy then differs from what the source holds.
class SourceChangesDuringCopyFileSystem : public CrossDeviceFileSystem {
 public:
  SourceChangesDuringCopyFileSystem(std::string source, std::string newContent)
      : m_source(std::move(source)), m_newContent(std::move(newContent)) {}
  bool reached(files::MoveStep step) override {
    if (step == files::MoveStep::CopyStarted) {
      std::FILE* f = std::fopen(m_source.c_str(), "r+");
      if (f != nullptr) {
        std::fwrite(m_newContent.data(), 1, m_newContent.size(), f);
        std::fclose(f);
      }
    }
    return true;
  }

 private:
  std::string m_source;
  std::string m_newContent;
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
