/*
 * Puts a layer between the SQLite engine and its default VFS. Opening a file wraps the real file
 * object and gives the engine one shared method table, whose write and sync come here before going
 * on to the real file. The counters and the kill point are global, so they span all connections in
 * the process.
 */
#include "tests/library/counting_vfs.h"

#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <mutex>

#include "library/vfs_shim.h"

namespace mirovane::testing {
namespace {

std::atomic<int> g_syncs{0};
std::atomic<int> g_killAt{0};
std::atomic<int> g_dbWrites{0};
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;

// The engine's file object, followed in the same allocation by the real VFS's.
struct File {
  // Must stay first: the engine's sqlite3_file pointer is cast straight to File.
  sqlite::ShimFile shim;
  bool mainDb;
};

int fileWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  sqlite3_file* real = sqlite::realFile(f);
  if (reinterpret_cast<File*>(f)->mainDb) {
    const int n = ++g_dbWrites;
    const int at = g_killAt.load();
    // With n = 3, two writes pass whole; the third puts down 2048 of 4096 bytes, then dies.
    if (at > 0 && n >= at) {
      real->pMethods->xWrite(real, data, amount / 2, offset);
      ::raise(SIGKILL);
    }
  }
  return real->pMethods->xWrite(real, data, amount, offset);
}

int fileSync(sqlite3_file* f, int flags) {
  // Counted before the outcome is known, so a failed sync counts too.
  ++g_syncs;
  return sqlite::realFile(f)->pMethods->xSync(sqlite::realFile(f), flags);
}

int vfsOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  File* file = reinterpret_cast<File*>(f);
  file->shim.real = reinterpret_cast<sqlite3_file*>(file + 1);
  file->mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  sqlite3_vfs* real = sqlite::beneath(vfs);
  const int rc = real->xOpen(real, name, file->shim.real, flags, outFlags);
  // Null methods tell the engine that nothing was opened, so it won't call xClose.
  if (file->shim.real->pMethods == nullptr) {
    file->shim.base.pMethods = nullptr;
    return rc;
  }
  static std::once_flag once;
  std::call_once(once, [&] {
    g_methods = sqlite::methodsOver(file->shim.real->pMethods);
    g_methods.xWrite = fileWrite;
    g_methods.xSync = fileSync;
  });
  file->shim.base.pMethods = &g_methods;
  return rc;
}

}  // namespace

void installCountingVfs() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_vfs = sqlite::vfsOver(sqlite3_vfs_find(nullptr), "mirovane-counting",
                            static_cast<int>(sizeof(File)), vfsOpen);
    // SQLite keeps this pointer, hence the static g_vfs; 1 makes it the default.
    sqlite3_vfs_register(&g_vfs, 1);
  });
}

int engineSyncCount() {
  return g_syncs.load();
}

void killAtDatabaseWrite(int n) {
  // Reset before arming, so a concurrent write can't match an old count against the new n.
  g_dbWrites = 0;
  g_killAt = n;
}

}  // namespace mirovane::testing
