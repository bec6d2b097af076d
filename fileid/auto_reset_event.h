// An auto-reset event: set() leaves one signal pending until one wait() consumes it; further
// sets before that wait change nothing. A waiter spins for a few microseconds before it sleeps,
// because the digest threads hand over to each other within microseconds and a sleep and
// wake-up costs tens of them. Thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace mirovane::fileid {

class AutoResetEvent {
 public:
  // Not signalled; nullptr when it cannot be created.
  static std::unique_ptr<AutoResetEvent> create();

  AutoResetEvent() = default;
  AutoResetEvent(const AutoResetEvent&) = delete;
  AutoResetEvent& operator=(const AutoResetEvent&) = delete;
  // REQUIRES: every set() and wait() has returned.
  ~AutoResetEvent() = default;

  void set();
  // Waits without a time limit until signalled and takes the signal. True on success.
  bool wait();

 private:
  bool tryTake();

  std::mutex m_mutex;
  std::condition_variable m_changed;
  // Set under m_mutex (so that a sleeper cannot miss it), taken with or without it.
  std::atomic<bool> m_signalled{false};
  int m_sleepers = 0;  // guarded by m_mutex
};

}  // namespace mirovane::fileid
