// The whole-file digest: MD5 of a file's entire content, read through windows of a mapped file
// object by a reader thread while a digest thread digests the window before. Thread-safe: every
// call has its own two worker threads (from worker_threads.h), events and control block.
#pragma once

#include <string>

#include "fileid/handle_table.h"

namespace mirovane::fileid {

// Bytes per window handed from the reader thread to the digest thread.
inline constexpr std::int32_t kDigestWindowSize = 204800;

// 32 lowercase hex digits, or "" when the file cannot be opened or read to its end.
std::string wholeFileDigest(const std::string& path);

// The same over an open mapped file object, from its current position to its end. Returns
// after both worker routines have ended; windows a failure leaves mapped stay registered for the
// object (its close releases them).
std::string twoThreadDigest(ObjectHandle object);

}  // namespace mirovane::fileid
