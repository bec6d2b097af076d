/*
 * Each thread takes the next unclaimed index from a shared counter until the paths run out, so a
 * slow file holds up only the thread reading it.
 */
#include "cli/bulk_fingerprint.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "fileid/fingerprint.h"

namespace mirovane::cli {

std::vector<std::string> fingerprintAll(const std::vector<std::string>& paths, unsigned threads,
                                        const std::function<void(std::size_t)>& progress) {
  std::vector<std::string> results(paths.size());
  if (threads == 0)
    threads = std::max(1u, std::thread::hardware_concurrency());
  threads =
      static_cast<unsigned>(std::min<std::size_t>(threads, std::max<std::size_t>(1, paths.size())));
  std::atomic<std::size_t> next{0};
  std::atomic<std::size_t> done{0};
  auto work = [&] {
    for (;;) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= paths.size())
        return;
      // Needs no lock: an index is handed out once, and results is never resized while the workers
      // run.
      results[i] = fileid::computeFingerprint(paths[i]);
      const std::size_t finished = done.fetch_add(1, std::memory_order_relaxed) + 1;
      if (progress)
        progress(finished);
    }
  };
  std::vector<std::thread> workers;
  for (unsigned t = 1; t < threads; ++t)
    workers.emplace_back(work);
  // The calling thread is a worker too, hence the loop from 1; with one thread none is started.
  work();
  for (auto& w : workers)
    w.join();
  return results;
}

}  // namespace mirovane::cli
