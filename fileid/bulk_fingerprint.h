// Fingerprints of many files at once, for tagging a selection of several files. Each file gets
// the same fingerprint as computeFingerprint (fingerprint.h) gives it: MD5 of the whole content
// below 100000 bytes, of the first and last 100 bytes from 100000 bytes on, "" when it cannot
// be read. The content is read with plain reads into a buffer each worker reuses, one worker
// per file, instead of the two-thread mapped digest per file.
// Thread-safe: any number of calls may run at once; each uses only threads of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <span>
#include <string>
#include <vector>

namespace mirovane::fileid {

// The fingerprint of one file read the bulk way, on the calling thread.
std::string fingerprintByReading(const std::string& path);

struct BulkProgress {
  // Set by the caller (from any thread) to stop early: files not yet started are skipped and
  // their results stay "".
  std::atomic<bool> cancel{false};
  // Files finished so far; the call raises it as it goes.
  std::atomic<std::size_t> done{0};
};

// Fingerprints of paths (file-system, UTF-8), result i for paths[i], computed on `threads`
// threads (0: one per core; never more than there are paths). The call returns when every
// worker has ended. progress may be null.
std::vector<std::string> fingerprintFiles(std::span<const std::string> paths, unsigned threads,
                                          BulkProgress* progress = nullptr);

}  // namespace mirovane::fileid
