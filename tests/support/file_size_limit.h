// A file-size limit for this process, to make writes fail as they would on a full disk.
// Not thread-safe: the limit is process-wide; one at a time.
#pragma once

#include <sys/resource.h>

namespace mirovane::testing {

// While alive, this process cannot grow a file beyond `bytes`: writes past it fail with EFBIG
// (SIGXFSZ is ignored), even for root. The previous limit comes back on destruction. Fails the
// running test when the limit cannot be set.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes);
  ~FileSizeLimit();
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  // The limit is in force.
  bool active() const { return m_active; }

 private:
  rlimit m_saved{};
  bool m_active = false;
};

}  // namespace mirovane::testing
