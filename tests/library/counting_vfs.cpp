#include "tests/library/counting_vfs.h"

#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <mutex>

namespace mirovane::testing {
namespace {

std::atomic<int> g_syncs{0};
std::atomic<int> g_killAt{0};
std::atomic<int> g_dbWrites{0};
sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;

// The engine's file object, followed in the same allocation by the real VFS's.
struct File {
  sqlite3_file base;
  sqlite3_file* real;
  bool mainDb;
};

sqlite3_file* real(sqlite3_file* f) {
  return reinterpret_cast<File*>(f)->real;
}

int fileWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  if (reinterpret_cast<File*>(f)->mainDb) {
    const int n = ++g_dbWrites;
    const int at = g_killAt.load();
    if (at > 0 && n >= at) {
      real(f)->pMethods->xWrite(real(f), data, amount / 2, offset);
      ::raise(SIGKILL);
    }
  }
  return real(f)->pMethods->xWrite(real(f), data, amount, offset);
}

int fileSync(sqlite3_file* f, int flags) {
  ++g_syncs;
  return real(f)->pMethods->xSync(real(f), flags);
}

void setUpMethods(const sqlite3_io_methods* r) {
  g_methods.iVersion = r->iVersion;
  g_methods.xClose = [](sqlite3_file* f) { return real(f)->pMethods->xClose(real(f)); };
  g_methods.xRead = [](sqlite3_file* f, void* d, int n, sqlite3_int64 o) {
    return real(f)->pMethods->xRead(real(f), d, n, o);
  };
  g_methods.xWrite = fileWrite;
  g_methods.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
    return real(f)->pMethods->xTruncate(real(f), size);
  };
  g_methods.xSync = fileSync;
  g_methods.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
    return real(f)->pMethods->xFileSize(real(f), size);
  };
  g_methods.xLock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xLock(real(f), l); };
  g_methods.xUnlock = [](sqlite3_file* f, int l) { return real(f)->pMethods->xUnlock(real(f), l); };
  g_methods.xCheckReservedLock = [](sqlite3_file* f, int* out) {
    return real(f)->pMethods->xCheckReservedLock(real(f), out);
  };
  g_methods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
    return real(f)->pMethods->xFileControl(real(f), op, arg);
  };
  g_methods.xSectorSize = [](sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); };
  g_methods.xDeviceCharacteristics = [](sqlite3_file* f) {
    return real(f)->pMethods->xDeviceCharacteristics(real(f));
  };
  g_methods.xShmMap = [](sqlite3_file* f, int region, int size, int extend, void volatile** p) {
    return real(f)->pMethods->xShmMap(real(f), region, size, extend, p);
  };
  g_methods.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
    return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
  };
  g_methods.xShmBarrier = [](sqlite3_file* f) { real(f)->pMethods->xShmBarrier(real(f)); };
  g_methods.xShmUnmap = [](sqlite3_file* f, int deleteFlag) {
    return real(f)->pMethods->xShmUnmap(real(f), deleteFlag);
  };
  g_methods.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
    return real(f)->pMethods->xFetch(real(f), o, n, p);
  };
  g_methods.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
    return real(f)->pMethods->xUnfetch(real(f), o, p);
  };
}

int vfsOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  File* file = reinterpret_cast<File*>(f);
  file->real = reinterpret_cast<sqlite3_file*>(file + 1);
  file->mainDb = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  const int rc = g_real->xOpen(g_real, name, file->real, flags, outFlags);
  if (file->real->pMethods == nullptr) {
    file->base.pMethods = nullptr;
    return rc;
  }
  static std::once_flag once;
  std::call_once(once, [&] { setUpMethods(file->real->pMethods); });
  file->base.pMethods = &g_methods;
  return rc;
}

}  // namespace

void installCountingVfs() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_real = sqlite3_vfs_find(nullptr);
    g_vfs = *g_real;
    g_vfs.zName = "mirovane-counting";
    g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_real->szOsFile;
    g_vfs.pNext = nullptr;
    g_vfs.xOpen = vfsOpen;
    // Everything but opening goes to the real VFS as itself.
    g_vfs.xDelete = [](sqlite3_vfs*, const char* n, int s) {
      return g_real->xDelete(g_real, n, s);
    };
    g_vfs.xAccess = [](sqlite3_vfs*, const char* n, int f, int* out) {
      return g_real->xAccess(g_real, n, f, out);
    };
    g_vfs.xFullPathname = [](sqlite3_vfs*, const char* n, int size, char* out) {
      return g_real->xFullPathname(g_real, n, size, out);
    };
    g_vfs.xDlOpen = [](sqlite3_vfs*, const char* n) { return g_real->xDlOpen(g_real, n); };
    g_vfs.xDlError = [](sqlite3_vfs*, int n, char* out) { g_real->xDlError(g_real, n, out); };
    g_vfs.xDlSym = [](sqlite3_vfs*, void* h, const char* s) {
      return g_real->xDlSym(g_real, h, s);
    };
    g_vfs.xDlClose = [](sqlite3_vfs*, void* h) { g_real->xDlClose(g_real, h); };
    g_vfs.xRandomness = [](sqlite3_vfs*, int n, char* out) {
      return g_real->xRandomness(g_real, n, out);
    };
    g_vfs.xSleep = [](sqlite3_vfs*, int us) { return g_real->xSleep(g_real, us); };
    g_vfs.xCurrentTime = [](sqlite3_vfs*, double* t) { return g_real->xCurrentTime(g_real, t); };
    g_vfs.xGetLastError = [](sqlite3_vfs*, int n, char* out) {
      return g_real->xGetLastError(g_real, n, out);
    };
    g_vfs.xCurrentTimeInt64 = [](sqlite3_vfs*, sqlite3_int64* t) {
      return g_real->xCurrentTimeInt64(g_real, t);
    };
    g_vfs.xSetSystemCall = [](sqlite3_vfs*, const char* n, sqlite3_syscall_ptr p) {
      return g_real->xSetSystemCall(g_real, n, p);
    };
    g_vfs.xGetSystemCall = [](sqlite3_vfs*, const char* n) {
      return g_real->xGetSystemCall(g_real, n);
    };
    g_vfs.xNextSystemCall = [](sqlite3_vfs*, const char* n) {
      return g_real->xNextSystemCall(g_real, n);
    };
    sqlite3_vfs_register(&g_vfs, 1);
  });
}

int engineSyncCount() {
  return g_syncs.load();
}

void killAtDatabaseWrite(int n) {
  g_dbWrites = 0;
  g_killAt = n;
}

}  // namespace mirovane::testing
