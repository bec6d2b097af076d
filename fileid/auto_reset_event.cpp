#include "fileid/auto_reset_event.h"

#include <chrono>
#include <new>
#include <system_error>
#include <thread>

#include "fileid/fault_injection.h"

namespace mirovane::fileid {

namespace {

// Long enough to cover a hand-over between the digest threads, short against a sleep.
constexpr auto kSpinTime = std::chrono::microseconds(100);

void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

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
  std::lock_guard guard(m_mutex);
  m_signalled.store(true, std::memory_order_release);
  if (m_sleepers > 0) {
    m_changed.notify_one();
  }
}

bool AutoResetEvent::tryTake() {
  bool expected = true;
  return m_signalled.load(std::memory_order_relaxed) &&
         m_signalled.compare_exchange_strong(expected, false, std::memory_order_acquire);
}

bool AutoResetEvent::wait() {
  const auto deadline = std::chrono::steady_clock::now() + kSpinTime;
  for (int i = 0;; ++i) {
    if (tryTake()) {
      return true;
    }
    cpuRelax();
    // Reading the clock costs more than a relax; look at it now and then only.
    if ((i & 63) == 63 && std::chrono::steady_clock::now() >= deadline) {
      break;
    }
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
