#include "cli/fingerprints.h"

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "fileid/bulk_fingerprint.h"

namespace mirovane::cli {

std::vector<std::string> fingerprintMany(const std::vector<std::string>& paths, bool showProgress) {
  fileid::BulkProgress progress;
  if (!showProgress || ::isatty(STDERR_FILENO) != 1 || paths.empty())
    return fileid::fingerprintFiles(paths, 0, &progress);

  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread reporter([&] {
    std::unique_lock lock(mutex);
    while (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; }))
      std::fprintf(stderr, "\r正在计算文件指纹 %zu/%zu", progress.done.load(), paths.size());
    std::fputs("\r\033[K", stderr);
  });
  std::vector<std::string> prints = fileid::fingerprintFiles(paths, 0, &progress);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_all();
  reporter.join();
  return prints;
}

}  // namespace mirovane::cli
