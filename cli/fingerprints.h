// Fingerprints of many files for the command-line tool, with a progress line on stderr while
// they are computed when stderr is a terminal. Thread-safe.
#pragma once

#include <string>
#include <vector>

namespace mirovane::cli {

// The fingerprint of every path (file-system paths), in the same order; "" for a file that
// cannot be read. All cores are used.
std::vector<std::string> fingerprintMany(const std::vector<std::string>& paths,
                                         bool showProgress = false);

}  // namespace mirovane::cli
