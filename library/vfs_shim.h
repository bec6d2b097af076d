// Building blocks for a VFS laid over another one: every call it does not take over goes to the
// VFS beneath, as itself. A shim's file objects start with ShimFile; the file beneath follows in
// the same allocation. Thread-safe as the VFS beneath is; building one is not (do it once).
#pragma once

#include <sqlite3.h>

namespace mirovane::sqlite {

// The head of a shim's file object: `real` is the file of the VFS beneath.
struct ShimFile {
  sqlite3_file base;
  sqlite3_file* real;
};

inline sqlite3_file* realFile(sqlite3_file* f) {
  return reinterpret_cast<ShimFile*>(f)->real;
}

// A VFS named `name` over `beneath` whose file objects take `fileBytes` bytes before the file
// beneath, opened by `open`; every other call goes to `beneath`. REQUIRES: `name` outlives it.
sqlite3_vfs vfsOver(sqlite3_vfs* beneath, const char* name, int fileBytes,
                    int (*open)(sqlite3_vfs*, sqlite3_filename, sqlite3_file*, int, int*));

// The VFS beneath a VFS made by vfsOver.
inline sqlite3_vfs* beneath(sqlite3_vfs* vfs) {
  return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

// File methods that hand each call to the file beneath (ShimFile::real); a shim replaces the
// ones it takes over.
sqlite3_io_methods methodsOver(const sqlite3_io_methods* beneath);

}  // namespace mirovane::sqlite
