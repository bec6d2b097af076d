/*
 * Lowers the soft limit alone; the hard limit stays as saved, so an unprivileged process may raise
 * the soft one back afterwards.
 */
#include "tests/support/file_size_limit.h"

#include <csignal>

#include <gtest/gtest.h>

namespace mirovane::testing {

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  m_active = getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
  rlimit small = m_saved;
  small.rlim_cur = bytes;
  m_active = m_active && setrlimit(RLIMIT_FSIZE, &small) == 0;
  EXPECT_TRUE(m_active) << "could not set the file-size limit";
}

FileSizeLimit::~FileSizeLimit() {
  // Without this test, a failed getrlimit would write back zeroed limits.
  if (m_active)
    setrlimit(RLIMIT_FSIZE, &m_saved);
}

}  // namespace mirovane::testing
