#include "files/locked_files.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "files/file_layer.h"

namespace mirovane::files {

namespace {

using FileKey = std::pair<dev_t, ino_t>;

FileKey keyOf(const struct stat& st) {
  return {st.st_dev, st.st_ino};
}

constexpr std::array<std::string_view, 3> kCompanionSuffixes = {"-wal", "-shm", "-journal"};

struct Parked {
  int fd = -1;
  int users = 0;
  FileKey base;           // the registered file it belongs to (itself or its database)
  bool orphaned = false;  // its file was unregistered: close when the last user gives it back
};

// The calling thread has a descriptor table of its own (useOwnDescriptorTable).
thread_local bool t_ownTable = false;

// How many registered files the lock-free check below can hold; more turn it off.
constexpr std::size_t kQuickKeys = 8;

struct Registry {
  std::mutex mutex;
  // Lets the common case (nothing registered, or a path without a companion suffix that is
  // not registered) skip the mutex.
  std::atomic<int> registered{0};
  // The registered files' keys as a sequence lock: written under the mutex (quickVersion odd
  // meanwhile), read without it; quickCount -1 while any registered path has no key yet.
  std::atomic<unsigned> quickVersion{0};
  std::atomic<int> quickCount{0};
  std::array<std::atomic<dev_t>, kQuickKeys> quickDev{};
  std::array<std::atomic<ino_t>, kQuickKeys> quickIno{};
  std::map<std::string, std::optional<FileKey>> paths;  // as registered; key once resolved
  std::set<FileKey> inodes;
  // Keyed by the parked file and its access mode (O_ACCMODE bits).
  std::multimap<std::pair<FileKey, int>, Parked> parked;
};

Registry& registry() {
  static Registry r;
  return r;
}

// Copies the registered keys to the lock-free check.
// REQUIRES: r.mutex held.
void publishKeys(Registry& r) {
  const bool pending =
      std::any_of(r.paths.begin(), r.paths.end(), [](const auto& entry) { return !entry.second; });
  // Every access of the sequence lock is sequentially consistent: no fences, which the thread
  // sanitizer cannot follow, and a reader that sees the same even version before and after its
  // reads has seen no write in between. Writes are rare; on common processors such loads cost
  // what plain ones do.
  const unsigned version = r.quickVersion.load();
  r.quickVersion.store(version + 1);
  int count = -1;
  if (!pending && r.inodes.size() <= kQuickKeys) {
    count = 0;
    for (const FileKey& key : r.inodes) {
      r.quickDev[static_cast<std::size_t>(count)].store(key.first);
      r.quickIno[static_cast<std::size_t>(count)].store(key.second);
      ++count;
    }
  }
  r.quickCount.store(count);
  r.quickVersion.store(version + 2);
}

bool hasCompanionSuffix(std::string_view name) {
  return std::any_of(kCompanionSuffixes.begin(), kCompanionSuffixes.end(),
                     [&](std::string_view suffix) {
                       return name.size() > suffix.size() && name.ends_with(suffix);
                     });
}

// True when the file of status (reached by path) is surely not a registered file or one of
// its companions, told without the mutex; false when only the locked look can tell. A file
// registered at this very moment may be missed, as if the look had come just before.
bool surelyNotLocked(const Registry& r, const struct stat& status, std::string_view path) {
  if (hasCompanionSuffix(path))
    return false;
  const unsigned version = r.quickVersion.load();
  if ((version & 1) != 0)
    return false;
  const int count = r.quickCount.load();
  bool found = count < 0;
  for (int i = 0; !found && i < count; ++i) {
    const auto at = static_cast<std::size_t>(i);
    found = r.quickDev[at].load() == status.st_dev && r.quickIno[at].load() == status.st_ino;
  }
  return !found && r.quickVersion.load() == version;
}

// Files registered before they existed get their key once they do.
// REQUIRES: r.mutex held.
void resolvePending(Registry& r) {
  bool resolved = false;
  for (auto& [path, key] : r.paths) {
    struct stat st {};
    if (!key && ::stat(path.c_str(), &st) == 0) {
      key = keyOf(st);
      r.inodes.insert(*key);
      resolved = true;
    }
  }
  if (resolved)
    publishKeys(r);
}

// The registered file that status (reached by path) is or belongs to.
// REQUIRES: r.mutex held.
std::optional<FileKey> lockedBase(Registry& r, const struct stat& status, const std::string& path) {
  resolvePending(r);
  if (r.inodes.count(keyOf(status)) != 0) {
    return keyOf(status);
  }
  const std::string_view name(path);
  for (std::string_view suffix : kCompanionSuffixes) {
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
      const std::string base(name.substr(0, name.size() - suffix.size()));
      struct stat st {};
      if (::stat(base.c_str(), &st) == 0 && r.inodes.count(keyOf(st)) != 0) {
        return keyOf(st);
      }
    }
  }
  return std::nullopt;
}

bool maybeLocked(const Registry& r) {
  return r.registered.load(std::memory_order_acquire) != 0;
}

}  // namespace

void registerLockedFile(const std::string& path) {
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  if (r.paths.count(path) != 0) {
    return;
  }
  std::optional<FileKey> key;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    key = keyOf(st);
    r.inodes.insert(*key);
  }
  r.paths.emplace(path, key);
  publishKeys(r);
  r.registered.store(static_cast<int>(r.paths.size()), std::memory_order_release);
}

void unregisterLockedFile(const std::string& path) {
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  auto it = r.paths.find(path);
  if (it == r.paths.end()) {
    return;
  }
  const std::optional<FileKey> key = it->second;
  r.paths.erase(it);
  r.registered.store(static_cast<int>(r.paths.size()), std::memory_order_release);
  if (!key) {
    publishKeys(r);
    return;
  }
  // Another registered path may name the same file (a second spelling or a hard link).
  const bool stillRegistered = std::any_of(r.paths.begin(), r.paths.end(),
                                           [&](const auto& entry) { return entry.second == key; });
  if (stillRegistered) {
    return;
  }
  r.inodes.erase(*key);
  publishKeys(r);
  for (auto p = r.parked.begin(); p != r.parked.end();) {
    if (p->second.base != *key) {
      ++p;
    } else if (p->second.users == 0) {
      ::close(p->second.fd);
      p = r.parked.erase(p);
    } else {
      p->second.orphaned = true;
      ++p;
    }
  }
}

bool isLockedFile(const struct stat& status, const std::string& path) {
  Registry& r = registry();
  if (!maybeLocked(r) || surelyNotLocked(r, status, path)) {
    return false;
  }
  std::lock_guard guard(r.mutex);
  return lockedBase(r, status, path).has_value();
}

#if defined(__SANITIZE_THREAD__)
#define MIROVANE_SHARED_DESCRIPTORS_ONLY 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MIROVANE_SHARED_DESCRIPTORS_ONLY 1
#endif
#endif

bool useOwnDescriptorTable() {
#ifdef MIROVANE_SHARED_DESCRIPTORS_ONLY
  // The thread sanitizer keeps one record per descriptor number for the whole process, so the
  // same number in two tables would read as one descriptor raced over: threads share the table.
  return false;
#else
  if (!t_ownTable && ::unshare(CLONE_FILES) == 0)
    t_ownTable = true;
  return t_ownTable;
#endif
}

std::optional<OpenedFile> openFile(const std::string& path, int flags, mode_t mode) {
  if (t_ownTable) {
    // Nothing to park here; and a parked descriptor of the shared table means nothing in this
    // one.
    if ((flags & (O_ACCMODE | O_CREAT | O_TRUNC)) != O_RDONLY) {
      errno = EPERM;
      return std::nullopt;
    }
    OpenedFile file;
    file.fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK);
    if (file.fd < 0)
      return std::nullopt;
    if (::fstat(file.fd, &file.status) != 0 || !S_ISREG(file.status.st_mode)) {
      ::close(file.fd);
      return std::nullopt;
    }
    return file;
  }
  Registry& r = registry();
  const int access = flags & O_ACCMODE;
  if (maybeLocked(r)) {
    // Look before opening: a fresh descriptor of a locked file could never be closed again.
    // The stat runs outside the lock so that parallel readers do not queue behind each other's
    // system calls; a file that changes in between is caught by the check after the open.
    struct stat st {};
    const bool regular = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
    // A file that is surely no table (the common case) takes no lock at all.
    std::unique_lock guard(r.mutex, std::defer_lock);
    if (regular && !surelyNotLocked(r, st, path))
      guard.lock();
    if (guard.owns_lock() && lockedBase(r, st, path)) {
      if ((flags & O_TRUNC) != 0) {
        return std::nullopt;  // emptying a table file under the store would destroy it
      }
      auto range = r.parked.equal_range({keyOf(st), access});
      for (auto p = range.first; p != range.second; ++p) {
        if (!p->second.orphaned) {
          ++p->second.users;
          OpenedFile file;
          file.fd = p->second.fd;
          file.parked = true;
          if (::fstat(file.fd, &file.status) != 0) {
            --p->second.users;
            return std::nullopt;
          }
          return file;
        }
      }
    }
  }

  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, mode);
  if (fd < 0) {
    return std::nullopt;
  }
  OpenedFile file;
  file.fd = fd;
  if (::fstat(fd, &file.status) != 0) {
    ::close(fd);
    return std::nullopt;
  }
  const bool regular = S_ISREG(file.status.st_mode);
  if (maybeLocked(r) && !surelyNotLocked(r, file.status, path)) {
    std::lock_guard guard(r.mutex);
    if (auto base = lockedBase(r, file.status, path)) {
      r.parked.emplace(std::make_pair(keyOf(file.status), access),
                       Parked{fd, regular ? 1 : 0, *base});
      if (!regular) {
        return std::nullopt;
      }
      file.parked = true;
      return file;
    }
  }
  if (!regular) {
    ::close(fd);
    return std::nullopt;
  }
  return file;
}

void closeFile(const OpenedFile& file) {
  if (file.fd < 0) {
    return;
  }
  if (t_ownTable) {
    ::close(file.fd);
    return;
  }
  Registry& r = registry();
  if (file.parked) {
    std::lock_guard guard(r.mutex);
    for (auto p = r.parked.begin(); p != r.parked.end(); ++p) {
      if (p->second.fd == file.fd) {
        if (--p->second.users == 0 && p->second.orphaned) {
          ::close(p->second.fd);
          r.parked.erase(p);
        }
        return;
      }
    }
    return;
  }
  if (maybeLocked(r) && !surelyNotLocked(r, file.status, "")) {
    // The file may have been registered while we had it open (companions are recognised by
    // their name only at open time).
    std::lock_guard guard(r.mutex);
    if (auto base = lockedBase(r, file.status, "")) {
      const int access = ::fcntl(file.fd, F_GETFL) & O_ACCMODE;
      r.parked.emplace(std::make_pair(keyOf(file.status), access), Parked{file.fd, 0, *base});
      return;
    }
  }
  ::close(file.fd);
}

int parkedDescriptorCountForTesting() {
  Registry& r = registry();
  std::lock_guard guard(r.mutex);
  return static_cast<int>(r.parked.size());
}

namespace {
std::mutex& usersMutex() {
  static std::mutex m;
  return m;
}
std::map<std::string, int>& users() {
  static std::map<std::string, int> u;
  return u;
}
}  // namespace

void retainLockedFile(const std::string& path) {
  std::lock_guard guard(usersMutex());
  if (users()[path]++ == 0)
    registerLockedFile(path);
}

void releaseLockedFile(const std::string& path) {
  std::lock_guard guard(usersMutex());
  auto it = users().find(path);
  if (it == users().end())
    return;
  if (--it->second == 0) {
    users().erase(it);
    unregisterLockedFile(path);
  }
}

}  // namespace mirovane::files
