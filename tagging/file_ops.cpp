#include "tagging/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "tagging/paths.h"

namespace mirovane::tagging {
namespace {

// Closes a descriptor on every path out of a function.
class Fd {
 public:
  explicit Fd(int fd) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0)
      ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return m_fd; }
  bool ok() const { return m_fd >= 0; }
  // Closes now and reports whether the close (the last chance for a write error) succeeded.
  bool close() {
    const int fd = m_fd;
    m_fd = -1;
    return ::close(fd) == 0;
  }

 private:
  int m_fd;
};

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

// Reads up to size bytes, fewer only at the end of the file; -1 on error.
ssize_t readFull(int fd, char* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, data + got, size - got);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return -1;
    }
    if (n == 0)
      break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

constexpr size_t kChunk = 1 << 20;

// Copies the open source into a new temporary file beside target; returns its path, or ""
// (nothing left behind) on failure.
std::string copyToTemporary(int src, const struct stat& srcStat, const std::string& target) {
  std::string tmpl(folderPart(target));
  tmpl += ".mirovane-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  Fd dst(::mkstemp(name.data()));
  if (!dst.ok())
    return {};
  const std::string tmp(name.data());
  std::vector<char> buf(kChunk);
  bool ok = true;
  for (;;) {
    const ssize_t n = readFull(src, buf.data(), buf.size());
    if (n < 0 || !writeAll(dst.get(), buf.data(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
    if (static_cast<size_t>(n) < buf.size())
      break;
  }
  if (ok) {
    ::fchmod(dst.get(), srcStat.st_mode & 07777);
    const struct timespec times[2] = {srcStat.st_atim, srcStat.st_mtim};
    ::futimens(dst.get(), times);
    ok = ::fsync(dst.get()) == 0;
  }
  if (!dst.close())
    ok = false;
  if (!ok) {
    ::unlink(tmp.c_str());
    return {};
  }
  return tmp;
}

bool sameContent(const std::string& a, const std::string& b) {
  Fd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC));
  Fd fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fa.ok() || !fb.ok())
    return false;
  std::vector<char> ba(kChunk), bb(kChunk);
  for (;;) {
    const ssize_t na = readFull(fa.get(), ba.data(), ba.size());
    const ssize_t nb = readFull(fb.get(), bb.data(), bb.size());
    if (na < 0 || na != nb)
      return false;
    if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0)
      return false;
    if (static_cast<size_t>(na) < ba.size())
      return true;
  }
}

// For file systems whose rename cannot refuse to replace: link() refuses an existing target;
// where there are no hard links either, a test just before the rename is the best on offer.
int renameByLink(const std::string& from, const std::string& to) {
  if (::link(from.c_str(), to.c_str()) == 0)
    return ::unlink(from.c_str()) == 0 ? 0 : errno;
  const int err = errno;
  if (err != EPERM && err != ENOTSUP && err != EOPNOTSUPP)
    return err;
  struct stat st;
  if (::lstat(to.c_str(), &st) == 0)
    return EEXIST;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

bool noReplaceUnsupported(int err) {
  return err == EINVAL || err == ENOSYS || err == ENOTSUP || err == EOPNOTSUPP;
}

int systemRenameNoReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  const int err = errno;
  return noReplaceUnsupported(err) ? renameByLink(from, to) : err;
}

// Copies the regular file from into a temporary file beside to; its path, or "" on failure.
std::string copyBesideTarget(const std::string& from, const std::string& to) {
  Fd src(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!src.ok() || ::fstat(src.get(), &st) != 0 || !S_ISREG(st.st_mode))
    return {};
  return copyToTemporary(src.get(), st, to);
}

// Move across file systems: copy beside the target, put it in place without replacing,
// verify, then remove the source.
bool moveByCopy(const std::string& from, const std::string& to) {
  const std::string tmp = copyBesideTarget(from, to);
  if (tmp.empty())
    return false;
  if (systemRenameNoReplace(tmp, to) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  if (!sameContent(from, to)) {
    ::unlink(to.c_str());
    return false;
  }
  return ::unlink(from.c_str()) == 0;
}

}  // namespace

int FileOps::renameNoReplace(const std::string& from, const std::string& to) {
  return systemRenameNoReplace(from, to);
}

bool FileOps::copyFile(const std::string& from, const std::string& to) {
  const std::string tmp = copyBesideTarget(from, to);
  if (tmp.empty())
    return false;
  if (::rename(tmp.c_str(), to.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

bool FileOps::moveFile(const std::string& from, const std::string& to) {
  const int err = renameNoReplace(from, to);
  if (err == 0)
    return true;
  if (err == EXDEV)
    return moveByCopy(from, to);
  return false;
}

bool FileOps::exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool FileOps::isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileOps::sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

FileOps& defaultFileOps() {
  static FileOps ops;
  return ops;
}

}  // namespace mirovane::tagging
