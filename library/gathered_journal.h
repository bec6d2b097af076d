// A VFS over the engine's default one, made the process's default: it gathers the appends to a
// rollback journal into large writes. The engine writes a journal record as three small writes
// (page number, page, checksum); a change of many pages then costs tens of thousands of system
// calls and leaves the file in small page-cache pieces that are slower to sync and to delete.
// Gathered, the same bytes reach the file in the same order before every sync, read, size,
// truncation and close of the journal, so what is on the disk at each sync is unchanged.
// Database files, WAL files and temporary files are the default VFS's own, untouched.
// Thread-safe: a journal belongs to one connection, which the engine uses from one thread at a
// time; installing is done once per process.
#pragma once

#include <cstddef>

namespace mirovane::sqlite {

// Installs the VFS over whatever is the default now (once per process; later calls do
// nothing). Connections opened afterwards through the default use it.
void gatherJournalWrites();

// Bytes a journal gathers before it writes them: the most the default VFS writes in one call
// (it cuts a longer write short and reports the disk full).
inline constexpr std::size_t kJournalGathering = 0x1ffff;

}  // namespace mirovane::sqlite
