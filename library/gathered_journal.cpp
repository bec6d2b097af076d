#include "library/gathered_journal.h"

#include <sqlite3.h>

#include <cstring>
#include <mutex>

#include "library/vfs_shim.h"

namespace mirovane::sqlite {
namespace {

sqlite3_vfs g_vfs;
sqlite3_io_methods g_methods;

// The engine's file object for a journal, followed in the same allocation by the real VFS's.
// Invariant: buffer holds `used` bytes that belong at file offset `start` and are not yet
// written; `failed` is the first failed write's result, kept until the journal is closed.
struct Journal {
  ShimFile shim;
  char* buffer;
  sqlite3_int64 start;
  int used;
  int failed;
};

Journal* journal(sqlite3_file* f) {
  return reinterpret_cast<Journal*>(f);
}

// Writes what is gathered. A failure is kept: the engine must not sync over a journal that
// lacks bytes it was told were written.
int flush(Journal* j) {
  if (j->used > 0) {
    sqlite3_file* real = j->shim.real;
    const int rc = real->pMethods->xWrite(real, j->buffer, j->used, j->start);
    j->used = 0;
    if (rc != SQLITE_OK && j->failed == SQLITE_OK)
      j->failed = rc;
  }
  return j->failed;
}

int journalWrite(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
  Journal* j = journal(f);
  const auto size = static_cast<std::size_t>(amount);
  if (j->used > 0 && offset == j->start + j->used &&
      static_cast<std::size_t>(j->used) + size <= kJournalGathering) {
    std::memcpy(j->buffer + j->used, data, size);
    j->used += amount;
    return SQLITE_OK;
  }
  if (const int rc = flush(j); rc != SQLITE_OK)
    return rc;
  if (size >= kJournalGathering / 2)
    return realFile(f)->pMethods->xWrite(realFile(f), data, amount, offset);
  if (j->buffer == nullptr) {
    j->buffer = static_cast<char*>(sqlite3_malloc64(kJournalGathering));
    if (j->buffer == nullptr)
      return realFile(f)->pMethods->xWrite(realFile(f), data, amount, offset);
  }
  std::memcpy(j->buffer, data, size);
  j->start = offset;
  j->used = amount;
  return SQLITE_OK;
}

int journalClose(sqlite3_file* f) {
  Journal* j = journal(f);
  const int written = flush(j);
  sqlite3_free(j->buffer);
  j->buffer = nullptr;
  const int rc = realFile(f)->pMethods->xClose(realFile(f));
  return written != SQLITE_OK ? written : rc;
}

// A call for which the file must first hold every byte written so far: it flushes, then hands
// the call on unless the journal has failed.
template <auto Method, typename... Args>
int afterFlush(sqlite3_file* f, Args... args) {
  if (const int rc = flush(journal(f)); rc != SQLITE_OK)
    return rc;
  return (realFile(f)->pMethods->*Method)(realFile(f), args...);
}

void setUpMethods(const sqlite3_io_methods* r) {
  g_methods = methodsOver(r);
  g_methods.xClose = journalClose;
  g_methods.xWrite = journalWrite;
  g_methods.xRead = afterFlush<&sqlite3_io_methods::xRead, void*, int, sqlite3_int64>;
  g_methods.xTruncate = afterFlush<&sqlite3_io_methods::xTruncate, sqlite3_int64>;
  g_methods.xSync = afterFlush<&sqlite3_io_methods::xSync, int>;
  g_methods.xFileSize = afterFlush<&sqlite3_io_methods::xFileSize, sqlite3_int64*>;
  // A file control is answered whatever became of the bytes: a failure stays kept for the
  // next sync or write.
  g_methods.xFileControl = [](sqlite3_file* f, int op, void* arg) {
    flush(journal(f));
    return realFile(f)->pMethods->xFileControl(realFile(f), op, arg);
  };
  if (r->iVersion >= 3) {
    g_methods.xFetch = [](sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
      *p = nullptr;
      return afterFlush<&sqlite3_io_methods::xFetch, sqlite3_int64, int, void**>(f, o, n, p);
    };
  }
}

int vfsOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  sqlite3_vfs* real = beneath(vfs);
  // Anything but a rollback journal is opened as the real VFS opens it, in place: its calls
  // then go straight to the real methods.
  if ((flags & SQLITE_OPEN_MAIN_JOURNAL) == 0)
    return real->xOpen(real, name, f, flags, outFlags);
  Journal* j = journal(f);
  j->shim.real = reinterpret_cast<sqlite3_file*>(j + 1);
  j->buffer = nullptr;
  j->start = 0;
  j->used = 0;
  j->failed = SQLITE_OK;
  const int rc = real->xOpen(real, name, j->shim.real, flags, outFlags);
  if (j->shim.real->pMethods == nullptr) {
    j->shim.base.pMethods = nullptr;
    return rc;
  }
  static std::once_flag once;
  std::call_once(once, [&] { setUpMethods(j->shim.real->pMethods); });
  j->shim.base.pMethods = &g_methods;
  return rc;
}

}  // namespace

void gatherJournalWrites() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sqlite3_initialize() != SQLITE_OK)
      return;
    sqlite3_vfs* real = sqlite3_vfs_find(nullptr);
    if (real == nullptr)
      return;
    g_vfs = vfsOver(real, "mirovane-gathered-journal", static_cast<int>(sizeof(Journal)), vfsOpen);
    sqlite3_vfs_register(&g_vfs, 1);
  });
}

}  // namespace mirovane::sqlite
