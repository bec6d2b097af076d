// Fingerprints of many files at once, computed on worker threads. Thread-safe.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace mirovane::cli {

// The fingerprint of every path (file-system paths), in the same order; "" for a file that
// cannot be read. threads 0 means one per core. progress, when given, is called from the
// workers with the number of files done so far (not necessarily in order).
std::vector<std::string> fingerprintAll(const std::vector<std::string>& paths, unsigned threads = 0,
                                        const std::function<void(std::size_t)>& progress = {});

}  // namespace mirovane::cli
