/*
 * Builds the two function tables SQLite needs for a VFS laid over another, filled with forwarders.
 * The forwarders capture nothing, as C function pointers require, so each finds its target in the
 * object it is handed: pAppData for a VFS, ShimFile::real for a file. Each passes that target on
 * as the first argument, since the code beneath expects its own object there, and hands back any
 * result unchanged.
 */
#include "library/vfs_shim.h"

namespace mirovane::sqlite {

sqlite3_vfs vfsOver(sqlite3_vfs* real, const char* name, int fileBytes,
                    int (*open)(sqlite3_vfs*, sqlite3_filename, sqlite3_file*, int, int*)) {
  // The copy brings along the version, the path length limit and whatever is not replaced below.
  sqlite3_vfs vfs = *real;
  vfs.zName = name;
  // SQLite allocates this many bytes per file object, so the sum leaves room for both parts: a
  // head of 16 bytes over a file of 120 gives 136.
  vfs.szOsFile = fileBytes + real->szOsFile;
  // The link belongs to SQLite's list of registered VFSes; the copied one would be that of the VFS
  // beneath.
  vfs.pNext = nullptr;
  // Must be set for beneath() to work, and ties the result to real, which has to outlive it.
  vfs.pAppData = real;
  vfs.xOpen = open;
  vfs.xDelete = [](sqlite3_vfs* v, const char* n, int s) {
    return beneath(v)->xDelete(beneath(v), n, s);
  };
  vfs.xAccess = [](sqlite3_vfs* v, const char* n, int f, int* out) {
    return beneath(v)->xAccess(beneath(v), n, f, out);
  };
  vfs.xFullPathname = [](sqlite3_vfs* v, const char* n, int size, char* out) {
    return beneath(v)->xFullPathname(beneath(v), n, size, out);
  };
  vfs.xDlOpen = [](sqlite3_vfs* v, const char* n) { return beneath(v)->xDlOpen(beneath(v), n); };
  vfs.xDlError = [](sqlite3_vfs* v, int n, char* out) { beneath(v)->xDlError(beneath(v), n, out); };
  vfs.xDlSym = [](sqlite3_vfs* v, void* h, const char* s) {
    return beneath(v)->xDlSym(beneath(v), h, s);
  };
  vfs.xDlClose = [](sqlite3_vfs* v, void* h) { beneath(v)->xDlClose(beneath(v), h); };
  vfs.xRandomness = [](sqlite3_vfs* v, int n, char* out) {
    return beneath(v)->xRandomness(beneath(v), n, out);
  };
  vfs.xSleep = [](sqlite3_vfs* v, int us) { return beneath(v)->xSleep(beneath(v), us); };
  vfs.xCurrentTime = [](sqlite3_vfs* v, double* t) {
    return beneath(v)->xCurrentTime(beneath(v), t);
  };
  vfs.xGetLastError = [](sqlite3_vfs* v, int n, char* out) {
    return beneath(v)->xGetLastError(beneath(v), n, out);
  };
  // The member exists only from version 2 on and may be null even then. In that case the copied
  // null stays, and SQLite falls back on xCurrentTime instead of reaching a forwarder with nothing
  // to call.
  if (real->iVersion >= 2 && real->xCurrentTimeInt64 != nullptr) {
    vfs.xCurrentTimeInt64 = [](sqlite3_vfs* v, sqlite3_int64* t) {
      return beneath(v)->xCurrentTimeInt64(beneath(v), t);
    };
  }
  if (real->iVersion >= 3) {
    vfs.xSetSystemCall = [](sqlite3_vfs* v, const char* n, sqlite3_syscall_ptr p) {
      return beneath(v)->xSetSystemCall(beneath(v), n, p);
    };
    vfs.xGetSystemCall = [](sqlite3_vfs* v, const char* n) {
      return beneath(v)->xGetSystemCall(beneath(v), n);
    };
    vfs.xNextSystemCall = [](sqlite3_vfs* v, const char* n) {
      return beneath(v)->xNextSystemCall(beneath(v), n);
    };
  }
  return vfs;
}

sqlite3_io_methods methodsOver(const sqlite3_io_methods* r) {
  // Zeroed, so methods the file beneath is too old to have stay null.
  sqlite3_io_methods m{};
  // SQLite checks the version before it uses shared memory or mapped pages, so the shim must not
  // claim more than the file beneath offers. Otherwise r is not kept: each call looks up the
  // methods of the actual file.
  m.iVersion = r->iVersion;
  m.xClose = [](sqlite3_file* f) { return realFile(f)->pMethods->xClose(realFile(f)); };
  m.xRead = [](sqlite3_file* f, void* d, int n, sqlite3_int64 o) {
    return realFile(f)->pMethods->xRead(realFile(f), d, n, o);
  };
  m.xWrite = [](sqlite3_file* f, const void* d, int n, sqlite3_int64 o) {
    return realFile(f)->pMethods->xWrite(realFile(f), d, n, o);
  };
  m.xTruncate = [](sqlite3_file* f, sqlite3_int64 size) {
    return realFile(f)->pMethods->xTruncate(realFile(f), size);
  };
  m.xSync = [](sqlite3_file* f, int flags) {
    return realFile(f)->pMethods->xSync(realFile(f), flags);
  };
  m.xFileSize = [](sqlite3_file* f, sqlite3_int64* size) {
    return realFile(f)->pMethods->xFileSize(realFile(f), size);
  };
  m.xLock = [](sqlite3_file* f, int l) { return realFile(f)->pMethods->xLock(realFile(f), l); };
  m.xUnlock = [](sqlite3_file* f, int l) { return realFile(f)->pMethods->xUnlock(realFile(f), l); };
  m.xCheckReservedLock = [](sqlite3_file* f, int* out) {
    return realFile(f)->pMethods->xCheckReservedLock(realFile(f), out);
  };
  m.xFileControl = [](sqlite3_file* f, int op, void* arg) {
    return realFile(f)->pMethods->xFileControl(realFile(f), op, arg);
  };
  m.xSectorSize = [](sqlite3_file* f) { return realFile(f)->pMethods->xSectorSize(realFile(f)); };
  m.xDeviceCharacteristics = [](sqlite3_file* f) {
    return realFile(f)->pMethods->xDeviceCharacteristics(realFile(f));
  };
  // Shared memory, which write-ahead logging uses, came with version 2 of the methods.
  if (r->iVersion >= 2) {
    m.xShmMap = [](sqlite3_file* f, int region, int size, int extend, void volatile** p) {
      return realFile(f)->pMethods->xShmMap(realFile(f), region, size, extend, p);
    };
    m.xShmLock = [](sqlite3_file* f, int offset, int n, int flags) {
      return realFile(f)->pMethods->xShmLock(realFile(f), offset, n, flags);
    };
    m.xShmBarrier = [](sqlite3_file* f) { realFile(f)->pMethods->xShmBarrier(realFile(f)); };
    m.xShmUnmap = [](sqlite3_file* f, int deleteFlag) {
      return realFile(f)->pMethods->xShmUnmap(realFile(f), deleteFlag);
    };
  }
  // Mapped page access came with version 3; a page got from xFetch goes back through xUnfetch to
  // the same file.
  if (r->iVersion >= 3) {
    m.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
      return realFile(f)->pMethods->xFetch(realFile(f), o, n, p);
    };
    m.xUnfetch = [](sqlite3_file* f, sqlite3_int64 o, void* p) {
      return realFile(f)->pMethods->xUnfetch(realFile(f), o, p);
    };
  }
  return m;
}

}  // namespace mirovane::sqlite
