// The lock object: one re-entrant lock. Handle table slots, the handle table itself and the
// window registry each own one. Thread-safe (it is the synchronisation).
#pragma once

#include <mutex>

namespace mirovane::fileid {

class Lock {
 public:
  Lock() = default;
  // A copy is a fresh lock, not held by anyone: a held state cannot be shared.
  Lock(const Lock&) : Lock() {}
  Lock& operator=(const Lock&) = delete;

  // A thread that holds the lock may enter it again; each enter needs its own leave.
  void enter() { m_mutex.lock(); }
  void leave() { m_mutex.unlock(); }
  bool tryEnter() { return m_mutex.try_lock(); }

  // For std::lock_guard and friends.
  void lock() { enter(); }
  void unlock() { leave(); }

 private:
  std::recursive_mutex m_mutex;
};

}  // namespace mirovane::fileid
