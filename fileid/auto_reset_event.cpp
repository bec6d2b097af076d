#include "fileid/auto_reset_event.h"

#include <new>
#include <system_error>
#include <thread>

#include "fileid/cpu_relax.h"
#include "fileid/fault_injection.h"

namespace mirovane::fileid {

namespace {

// Pauses before a waiter sleeps: a few microseconds, enough for a hand-over between two threads
// that are both on a core. Longer spins only took cores from other fingerprints computed at the
// same time.
constexpr int kSpinPauses = 200;

}  // namespace

std::unique_ptr<AutoResetEvent> AutoResetEvent::create() {
  if (faults::hit(faults::Point::CreateEvent)) {
    return nullptr;
  }
  try {
    return std::make_unique<AutoResetEvent>();
  } catch (const std::bad_alloc&) {
    return nullptr;
  } catch (const std::system_error&) {
    return nullptr;
  }
}

void AutoResetEvent::set() {
  bool wake = false;
  {
    std::lock_guard guard(m_mutex);
    m_signalled.store(true, std::memory_order_release);
    wake = m_sleepers > 0;
  }
  // Notified after the mutex is left, so that the sleeper does not wake only to wait for it.
  // The event outlives this: it is destroyed only after both sides have returned.
  if (wake) {
    m_changed.notify_one();
  }
}

bool AutoResetEvent::tryTake() {
  bool expected = true;
  return m_signalled.load(std::memory_order_relaxed) &&
         m_signalled.compare_exchange_strong(expected, false, std::memory_order_acquire);
}

bool AutoResetEvent::wait() {
  for (int i = 0; i < kSpinPauses; ++i) {
    if (tryTake()) {
      return true;
    }
    cpuRelax();
  }
  std::unique_lock guard(m_mutex);
  ++m_sleepers;
  while (!tryTake()) {
    m_changed.wait(guard);
  }
  --m_sleepers;
  return true;
}

}  // namespace mirovane::fileid
