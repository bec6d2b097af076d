// Running pieces of one job on threads of their own, for the sliced scans, loads and checks of
// the tables and their text files. Thread-safe as the work given is.
#pragma once

#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace mirovane {

// Runs work(0) … work(count - 1) at once, work(0) on the calling thread and each other on a
// thread of its own; a piece whose thread cannot be started runs on the calling thread
// instead. Returns when every piece is done.
template <typename Work>
void runEach(std::size_t count, const Work& work) {
  std::vector<std::thread> threads;
  for (std::size_t k = 1; k < count; ++k) {
    try {
      threads.emplace_back(work, k);
    } catch (const std::system_error&) {
      work(k);
    }
  }
  if (count > 0)
    work(std::size_t{0});
  for (std::thread& thread : threads)
    thread.join();
}

}  // namespace mirovane
