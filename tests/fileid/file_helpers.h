// Small helpers shared by the file identity tests: patterned file content and process counts.
// Not thread-safe where they read process state (counts are snapshots).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace mirovane::testing {

// size bytes whose values depend on their offset and on seed, so that misplaced bytes show.
std::string patternBytes(std::size_t size, unsigned seed = 0);
// Writes patternBytes(size, seed) to path; false on failure.
bool writePatternFile(const std::string& path, std::size_t size, unsigned seed = 0);
// Open descriptors and threads of this process right now.
int openDescriptorCount();
int threadCount();
// True once threadCount() equals expected; an ended thread may linger in /proc for a moment
// after its join, so this waits up to a second.
bool threadCountSettlesAt(int expected);
// Asks a forked process whether it sees a lock of ours on path (F_GETLK); nullopt when the
// probe itself could not ask.
std::optional<bool> lockSeenByAnotherProcess(const std::string& path);

}  // namespace mirovane::testing
