/*
 * Makes repeatable file content, and looks at the process from outside the code under test:
 * descriptors and threads are counted as entries under /proc/self, and locks are probed from a
 * forked child.
 */
#include "tests/fileid/file_helpers.h"

#include <chrono>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace mirovane::testing {

namespace {

int entriesIn(const char* directory) {
  std::error_code ec;
  int count = 0;
  // The error_code forms do not throw; an error ends the loop with the count reached so far.
  for (auto it = std::filesystem::directory_iterator(directory, ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++count;
  }
  return count;
}

}  // namespace

std::string patternBytes(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  // The multiplier is odd, so different seeds start from different states.
  std::uint32_t state = 2463534242u ^ (seed * 2654435761u);
  for (std::size_t i = 0; i < size; ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    bytes[i] = static_cast<char>(state & 0xFF);
  }
  return bytes;
}

bool writePatternFile(const std::string& path, std::size_t size, unsigned seed) {
  return writeFile(path, patternBytes(size, seed));
}

int openDescriptorCount() {
  // The iterator's own descriptor is counted every time, so differences are exact.
  return entriesIn("/proc/self/fd");
}

int threadCount() {
  return entriesIn("/proc/self/task");
}

bool threadCountSettlesAt(int expected) {
  for (int i = 0; i < 100; ++i) {
    if (threadCount() == expected) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::optional<bool> lockSeenByAnotherProcess(const std::string& path) {
  // F_GETLK does not report locks of the calling process, hence the child.
  const pid_t child = ::fork();
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    struct flock probe {};
    // A write lock conflicts with read and write locks alike; the zeroed length reaches to the end
    // of the file.
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (fd < 0 || ::fcntl(fd, F_GETLK, &probe) != 0) {
      ::_exit(2);
    }
    ::_exit(probe.l_type == F_UNLCK ? 1 : 0);
  }
  int status = 0;
  // Exit codes: 0 a lock was seen, 1 none, 2 could not ask.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) == 2)
    return std::nullopt;
  return WEXITSTATUS(status) == 0;
}

}  // namespace mirovane::testing
