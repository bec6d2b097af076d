/*
 * Copies and moves files so that the target name appears only once the data behind it is complete.
 * A copy is written to a hidden temporary beside the target, synced, and renamed over it; a move
 * tries a rename that refuses to replace, and falls back to copy, compare, rename and unlink when
 * the two paths lie on different file systems. Sources are opened through the file layer, which
 * may hand out shared descriptors, so reading goes by offset. Temporary names carry the process
 * id, which lets a later clean-up tell leftovers of dead runs from files still being written.
 */
#include "files/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "files/file_layer.h"

namespace mirovane::files {
namespace {

constexpr size_t kChunk = 1 << 20;
// Raised in copyInto after an fsync that succeeded, so a copy that fails earlier is not counted.
std::atomic<int> g_copySyncs{0};
// Marks a temporary name: "." + target name + kTempMark + pid + "-" + counter.
constexpr std::string_view kTempMark = ".part-";

// Gives a file of the layer back on every path out of a function.
class Opened {
 public:
  explicit Opened(std::optional<OpenedFile> file) : m_file(std::move(file)) {}
  ~Opened() {
    if (m_file)
      closeFile(*m_file);
  }
  // A copy would give the same descriptor back twice, once from each destructor.
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  bool ok() const { return m_file.has_value(); }
  int fd() const { return m_file->fd; }
  const struct stat& status() const { return m_file->status; }
  // Closes now; false when the close (the last chance for a write error) failed.
  bool close() {
    // An unparked descriptor is closed directly because closeFile returns nothing, and the result
    // of close is needed here. A parked one is shared, so it is only handed back. The reset at the
    // end keeps the destructor from closing the descriptor a second time; a call on an empty
    // object returns true.
    bool ok = true;
    if (m_file && !m_file->parked)
      ok = ::close(m_file->fd) == 0;
    else if (m_file)
      closeFile(*m_file);
    m_file.reset();
    return ok;
  }

 private:
  std::optional<OpenedFile> m_file;
};

// One write may take fewer bytes than asked, so the loop goes on from where it stopped. An
// interrupted call is repeated; a size of 0 succeeds without a system call.
bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// The folder part of path in a form that can be opened: "a/b" gives "a", "/b" gives "/", and "b"
// gives ".".
std::string folderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows links, so a link to a registered file counts as locked too. A path that cannot be
// examined counts as not locked.
bool isLockedPath(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && isLockedFile(st, path);
}

// Copies the open regular file src into a new file at temp (which must not exist), with the
// source's mode and times, synced. Nothing is left at temp on failure.
FileError copyInto(const Opened& src, const std::string& temp, FileSystem* system) {
  // O_EXCL and O_NOFOLLOW make the open fail when anything, even a link, already has this name.
  // Mode 0600 keeps other users out while the copy is incomplete; the source's mode is set after
  // the last byte.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return FileError::WriteFailed;
  Opened dst(OpenedFile{fd, {}, false});
  std::vector<char> buf(kChunk);
  FileError error = FileError::None;
  bool first = true;
  // readAt comes back short only at the end of the file, so a short chunk ends the loop and
  // stepping by the full buffer size skips nothing. A file of 2.5 MiB is read at offsets 0, 1 MiB
  // and 2 MiB, the last giving half a chunk; one of exactly 1 MiB needs a second read that returns
  // 0.
  for (off_t offset = 0;; offset += static_cast<off_t>(buf.size())) {
    const ssize_t n = readAt(src.fd(), buf.data(), buf.size(), offset);
    if (n < 0) {
      error = FileError::ReadFailed;
      break;
    }
    if (!writeAll(dst.fd(), buf.data(), static_cast<size_t>(n))) {
      error = FileError::WriteFailed;
      break;
    }
    // Reported once, after the first chunk has been written; an empty source reports it too.
    if (first && system != nullptr)
      system->reached(MoveStep::CopyStarted);
    first = false;
    if (static_cast<size_t>(n) < buf.size())
      break;
  }
  // Mode and times come after the data, since further writes would change the modification time
  // again, and before the fsync, so that it covers them as well.
  if (error == FileError::None) {
    ::fchmod(dst.fd(), src.status().st_mode & 07777);
    const struct timespec times[2] = {src.status().st_atim, src.status().st_mtim};
    ::futimens(dst.fd(), times);
    if (::fsync(dst.fd()) != 0)
      error = FileError::WriteFailed;
    else
      ++g_copySyncs;
  }
  // The close stands first in the condition so that it runs even after an earlier error, which is
  // then kept as the result. It also has to precede the unlink and any use of the copy by the
  // caller.
  if (!dst.close() && error == FileError::None)
    error = FileError::WriteFailed;
  if (error != FileError::None)
    ::unlink(temp.c_str());
  return error;
}

// Called after openFile has refused the source, to turn that bare failure into a reason. A regular
// file that is not locked but still could not be opened is reported as ReadFailed.
FileError sourceError(const std::string& from) {
  switch (entryKind(from)) {
    case EntryKind::Missing:
      return FileError::Missing;
    case EntryKind::Regular:
      return isLockedPath(from) ? FileError::LockedFile : FileError::ReadFailed;
    default:
      return FileError::NotRegularFile;
  }
}

// Move across file systems: copy into temp beside the target, verify, put it in place without
// replacing, then remove the source.
FileError moveAcross(const std::string& from, const std::string& to, const std::string& temp,
                     FileSystem& system) {
  ::unlink(temp.c_str());  // a leftover of an earlier attempt under the same name
  if (entryKind(from) == EntryKind::SymbolicLink) {
    std::vector<char> target(4096);
    const ssize_t n = ::readlink(from.c_str(), target.data(), target.size() - 1);
    // readlink cuts a long target off without an error and adds no terminator. At most 4095 bytes
    // are asked for, so a result of 4095 may be a truncated target and is refused; 4094 is the
    // longest accepted, leaving room for the '\0'.
    if (n < 0 || static_cast<size_t>(n) >= target.size() - 1)
      return FileError::ReadFailed;
    target[static_cast<size_t>(n)] = '\0';
    if (::symlink(target.data(), temp.c_str()) != 0)
      return FileError::WriteFailed;
  } else {
    // O_NOFOLLOW covers a source that is swapped for a link after the kind test above: the open
    // fails instead of copying what the link points to.
    Opened src(openFile(from, O_RDONLY | O_NOFOLLOW));
    if (!src.ok())
      return sourceError(from);
    if (const FileError e = copyInto(src, temp, &system); e != FileError::None)
      return e;
    if (!sameContent(from, temp)) {
      ::unlink(temp.c_str());
      return FileError::VerifyFailed;
    }
  }
  // The temporary's directory entry is synced before CopyWritten is reported, because that step
  // stands for a copy that survives a crash.
  syncFolderOf(temp);
  if (!system.reached(MoveStep::CopyWritten)) {
    ::unlink(temp.c_str());
    return FileError::JournalFailed;
  }
  if (const int err = system.renameNoReplace(temp, to); err != 0) {
    ::unlink(temp.c_str());
    return err == EEXIST ? FileError::TargetExists : FileError::RenameFailed;
  }
  // The target's folder is synced before the source is unlinked. In the other order a crash could
  // keep the removal but lose the new name.
  syncFolderOf(to);
  system.reached(MoveStep::InPlace);
  if (system.unlinkSource(from) != 0) {
    // Two full copies would block every retry; the file stays where it was.
    ::unlink(to.c_str());
    syncFolderOf(to);
    return FileError::SourceKept;
  }
  syncFolderOf(from);
  system.reached(MoveStep::SourceRemoved);
  return FileError::None;
}

// For file systems whose rename cannot refuse to replace: link() refuses an existing target;
// where there are no hard links either, a test just before the rename is the best on offer.
int renameByLink(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) == 0)
    return ::unlink(from.c_str()) == 0 ? 0 : errno;
  const int err = errno;
  // Only errors that mean "no hard links here" go on to the fallback. Others are returned
  // unchanged: EEXIST tells the caller that the target is taken, and EXDEV makes moveFile switch
  // to copying.
  if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP)
    return err;
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0)
    return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// renameat2 gives EINVAL when the file system does not know the no-replace flag, and ENOSYS when
// the kernel lacks the call.
bool noReplaceUnsupported(int err) {
  return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP;
}

// The pid in "<mark><pid>-<counter>[companion]" at the end of name; -1 when it is not so.
pid_t ownerAfter(std::string_view name, std::string_view mark) {
  // The last mark counts, since the target's own name may contain one: ".a.part-1-2.part-77-3"
  // belongs to pid 77.
  const auto at = name.rfind(mark);
  if (at == std::string_view::npos)
    return -1;
  std::string_view rest = name.substr(at + mark.size());
  pid_t pid = 0;
  size_t i = 0;
  for (; i < rest.size() && rest[i] >= '0' && rest[i] <= '9' && i < 10; ++i)
    pid = pid * 10 + (rest[i] - '0');
  if (i == 0 || i >= rest.size() || rest[i] != '-')
    return -1;
  size_t j = i + 1;
  while (j < rest.size() && rest[j] >= '0' && rest[j] <= '9')
    ++j;
  if (j == i + 1)
    return -1;
  // Only a database engine's companion may follow the counter.
  const std::string_view tail = rest.substr(j);
  if (!tail.empty() && tail != "-journal" && tail != "-wal" && tail != "-shm")
    return -1;
  return pid;
}

// The pid in a temporary name, or -1 when name is not one. Besides this layer's own names,
// those that earlier builds gave export files (".<name>.tmp-<pid>-<n>") and tables being
// created ("<name>.new-<pid>-<n>"), so that what they left is cleared too.
pid_t temporaryOwner(std::string_view name) {
  if (name.starts_with('.')) {
    for (std::string_view mark : {kTempMark, std::string_view(".tmp-")}) {
      if (const pid_t pid = ownerAfter(name, mark); pid > 0)
        return pid;
    }
  }
  // Tables being created have no leading dot, so this mark is tried for every name:
  // "x.edb.new-12-0-wal" gives 12.
  return ownerAfter(name, ".edb.new-");
}

}  // namespace

// A result below count means the end of the file, not an interrupted or partial read. The copy and
// compare loops depend on that to know when to stop.
ssize_t readAt(int fd, char* buffer, std::size_t count, off_t offset) {
  std::size_t got = 0;
  while (got < count) {
    const ssize_t n = ::pread(fd, buffer + got, count - got, offset + static_cast<off_t>(got));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return -1;
    }
    if (n == 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

int FileSystem::renameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  // errno is saved at once, because later calls may overwrite it.
  const int err = errno;
  return noReplaceUnsupported(err) ? renameByLink(from, to) : err;
}

int FileSystem::unlinkSource(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

bool FileSystem::reached(MoveStep) {
  return true;
}

namespace {
std::string executableOf(pid_t pid) {
  std::string buffer(4096, '\0');
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t n = ::readlink(link.c_str(), buffer.data(), buffer.size());
  if (n <= 0)
    return {};
  buffer.resize(static_cast<size_t>(n));
  return buffer;
}
}  // namespace

bool runAlive(pid_t pid) {
  if (pid == ::getpid())
    return true;
  // Signal 0 only tests for existence. Any error but ESRCH, such as EPERM, means the process is
  // there. Since the system reuses pids, the executables are then compared, so an unrelated
  // program that got a dead run's pid does not protect its leftovers.
  if (::kill(pid, 0) != 0 && errno == ESRCH)
    return false;
  const std::string theirs = executableOf(pid);
  // A process we may not inspect is taken as alive: nothing of a live run is removed.
  return theirs.empty() || theirs == executableOf(::getpid());
}

FileSystem& systemFileSystem() {
  static FileSystem system;
  return system;
}

// Any lstat failure counts as Missing, not just an absent entry.
EntryKind entryKind(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0)
    return EntryKind::Missing;
  if (S_ISREG(st.st_mode))
    return EntryKind::Regular;
  if (S_ISDIR(st.st_mode))
    return EntryKind::Directory;
  if (S_ISLNK(st.st_mode))
    return EntryKind::SymbolicLink;
  return EntryKind::Other;
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// A file that cannot be opened or read gives false, the same as a difference, so moveAcross never
// removes a source on the strength of a failed comparison.
bool sameContent(const std::string& a, const std::string& b) {
  Opened fa(openFile(a, O_RDONLY));
  Opened fb(openFile(b, O_RDONLY));
  if (!fa.ok() || !fb.ok() || fa.status().st_size != fb.status().st_size)
    return false;
  // A parked descriptor is shared: read by offset, never moving its file position.
  std::vector<char> ba(kChunk), bb(kChunk);
  for (off_t offset = 0;;) {
    const ssize_t na = readAt(fa.fd(), ba.data(), ba.size(), offset);
    const ssize_t nb = readAt(fb.fd(), bb.data(), bb.size(), offset);
    if (na < 0 || na != nb)
      return false;
    if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0)
      return false;
    if (na == 0)
      return true;
    offset += na;
  }
}

// The pid separates processes and the counter separates calls within one. For "/a/b.txt" in
// process 77 the first name is "/a/.b.txt.part-77-0". Staying in the target's folder keeps the
// final rename within one directory.
std::string temporaryPathFor(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  std::string folder = folderOf(target);
  if (folder != "/")
    folder += '/';
  return folder + "." + nameOf(target) + std::string(kTempMark) + std::to_string(::getpid()) + "-" +
         std::to_string(counter.fetch_add(1));
}

bool isTemporaryNameFor(std::string_view name, std::string_view targetName) {
  if (!name.starts_with('.') || name.substr(1, targetName.size()) != targetName)
    return false;
  name.remove_prefix(1 + targetName.size());
  if (!name.starts_with(kTempMark))
    return false;
  name.remove_prefix(kTempMark.size());
  // pid "-" counter, both decimal, nothing after.
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const size_t dash = name.find('-');
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == name.size())
    return false;
  // A second dash is not a digit, so "77-3-4" is refused, and so is a companion such as
  // "77-3-wal", which temporaryOwner accepts.
  for (size_t i = 0; i < name.size(); ++i) {
    if (i != dash && !isDigit(name[i]))
      return false;
  }
  return true;
}

std::optional<OpenedFile> createTemporaryFor(const std::string& target, std::string* path,
                                             mode_t mode) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string candidate = temporaryPathFor(target);
    const int fd =
        ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
      OpenedFile file;
      file.fd = fd;
      ::fstat(fd, &file.status);
      *path = std::move(candidate);
      return file;
    }
    // Only a name already taken is worth another try, as each attempt draws a new counter value.
    // Other errors, such as a missing folder, would recur.
    if (errno != EEXIST)
      return std::nullopt;
  }
  return std::nullopt;
}

int removeStaleTemporaries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    return 0;
  // Names are gathered first and unlinked after the listing is closed, so the folder does not
  // change while it is being read.
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(dir)) {
    const pid_t owner = temporaryOwner(entry->d_name);
    if (owner > 0 && !runAlive(owner))
      stale.emplace_back(entry->d_name);
  }
  ::closedir(dir);
  int removed = 0;
  for (const std::string& name : stale) {
    const std::string path = folder + "/" + name;
    // Only files: a folder of that name is nobody's temporary.
    if (entryKind(path) != EntryKind::Directory && ::unlink(path.c_str()) == 0)
      ++removed;
  }
  // The added "/." makes folderOf return the folder itself: "/d/." gives "/d", where "/d" alone
  // would sync the parent.
  if (removed > 0)
    syncFolderOf(folder + "/.");
  return removed;
}

int copySyncCountForTesting() {
  return g_copySyncs.load();
}

bool syncFolderOf(const std::string& path) {
  const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

FileError copyFile(const std::string& from, const std::string& to) {
  Opened src(openFile(from, O_RDONLY));
  if (!src.ok())
    return sourceError(from);
  struct stat target {};
  if (::stat(to.c_str(), &target) == 0) {
    // Compared by device and inode, so another hard link or a symbolic link to the source is
    // recognised as well as an equal path.
    if (target.st_dev == src.status().st_dev && target.st_ino == src.status().st_ino)
      return FileError::None;  // already there; copying would empty it
    if (!S_ISREG(target.st_mode))
      return FileError::NotRegularFile;
    if (isLockedFile(target, to))
      return FileError::LockedFile;
  }
  // The temporary lies beside the target, so the rename below replaces the old file in one step
  // and readers see either the old content or the new.
  const std::string temp = temporaryPathFor(to);
  if (const FileError e = copyInto(src, temp, nullptr); e != FileError::None)
    return e;
  if (::rename(temp.c_str(), to.c_str()) != 0) {
    ::unlink(temp.c_str());
    return FileError::RenameFailed;
  }
  syncFolderOf(to);
  return FileError::None;
}

FileError moveFile(const std::string& from, const std::string& to, const std::string& temp,
                   FileSystem& system) {
  const EntryKind kind = entryKind(from);
  if (kind == EntryKind::Missing)
    return FileError::Missing;
  if (kind != EntryKind::Regular && kind != EntryKind::SymbolicLink)
    return FileError::NotRegularFile;
  // Only a regular file is tested: a symbolic link moves by itself and leaves the file it points
  // to, locked or not, where it is.
  if (kind == EntryKind::Regular && isLockedPath(from))
    return FileError::LockedFile;
  // An early answer only; the target may still appear after this test, which is why the rename
  // itself must refuse to replace.
  if (entryKind(to) != EntryKind::Missing)
    return FileError::TargetExists;
  const int err = system.renameNoReplace(from, to);
  if (err == 0) {
    // A rename changes two directories, so both are synced before InPlace is reported.
    syncFolderOf(to);
    syncFolderOf(from);
    system.reached(MoveStep::InPlace);
    return FileError::None;
  }
  if (err == EEXIST)
    return FileError::TargetExists;
  if (err != EXDEV)
    return FileError::RenameFailed;
  return moveAcross(from, to, temp.empty() ? temporaryPathFor(to) : temp, system);
}

}  // namespace mirovane::files
