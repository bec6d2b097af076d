// The mapped file object: a file opened once whose bytes are reached through memory-mapped
// views instead of read calls. Objects are named by handles of the process-wide handle table
// and each runs its operations under its slot's lock, so any thread may use any object.
// Windows handed out by mapWindow may be released from any thread through a process-wide
// window registry. Thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fileid/handle_table.h"

namespace mirovane::fileid::mapped_file {

// Access types.
inline constexpr int kReadOnly = 1;
inline constexpr int kReadWrite = 3;     // the file must exist
inline constexpr int kCreateAlways = 4;  // read and write, created or emptied
inline constexpr int kOpenAlways = 6;    // read and write, opened or created
// Share kinds 1..4 (1: others may read and write; 2: write; 3: read; 4: no sharing) are
// checked but not enforced: POSIX has no share modes.
inline constexpr int kShareAll = 1;
// Attribute bit: no sequential-read hint for this object.
inline constexpr std::uint32_t kRandomAccess = 0x10000000;
// Origins of seek.
inline constexpr int kFromStart = 1;
inline constexpr int kFromEnd = 2;
inline constexpr int kFromCurrent = 3;

// Margins of the read view: half of it before and after each request.
inline constexpr std::int32_t kReadWindowSize = 81920;

// 0 when the access type or share kind is not one of the above (the file is not touched), when
// the file cannot be opened or is not a regular file. Opening never blocks.
ObjectHandle open(const std::string& path, int accessType = kReadWrite, int shareKind = kShareAll,
                  std::uint32_t attributes = 0);
// Sets the position, clamped to 0..size. False for a bad handle or origin (nothing changes).
bool seek(ObjectHandle handle, std::int64_t distance, int origin = kFromStart);
// Up to count bytes at the position, which moves past them. *ok is false when nothing could be
// read; for a bad handle it is left as it was.
std::string read(ObjectHandle handle, std::int32_t count, bool* ok = nullptr);
// True when the position is not below the size, and for a bad handle.
bool atEnd(ObjectHandle handle);
// -1 for a bad handle.
std::int64_t position(ObjectHandle handle);

struct Window {
  const unsigned char* address = nullptr;
  std::uint32_t length = 0;
};
// Maps the next count bytes (count 0: the whole file, from offset 0) as a window and moves the
// position past them; with touch, reads one byte per 4096-byte page first. False (and an empty
// out) for a bad handle, a negative count, a position at the end, or a failed mapping.
bool mapWindow(ObjectHandle handle, std::int32_t count, bool touch, Window* out);
// Unmaps a window handed out by mapWindow; false for an address that names none.
bool releaseWindow(const void* address);
// Releases the read view, every window still registered for the object, the descriptor and the
// handle. Does nothing for a bad handle.
void close(ObjectHandle handle);

// Every view starts at a multiple of this (the page size).
std::size_t allocationGranularity();
// Views (read views and windows) mapped right now in the whole process, for tests.
int liveViewCountForTesting();

}  // namespace mirovane::fileid::mapped_file
