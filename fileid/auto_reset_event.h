// An auto-reset event: set() leaves one signal pending until one wait() consumes it; further
// sets before that wait change nothing. Thread-safe.
#pragma once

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

  void set();
  // Waits without a time limit until signalled and takes the signal. True on success.
  bool wait();

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_signalled = false;  // guarded by m_mutex
};

}  // namespace mirovane::fileid
