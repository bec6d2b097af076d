#include "fileid/auto_reset_event.h"

#include <new>
#include <system_error>

#include "fileid/fault_injection.h"

namespace mirovane::fileid {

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
  // Notified under the lock: the waiter may destroy the event as soon as it has returned.
  std::lock_guard guard(m_mutex);
  m_signalled = true;
  m_changed.notify_one();
}

bool AutoResetEvent::wait() {
  std::unique_lock guard(m_mutex);
  m_changed.wait(guard, [this] { return m_signalled; });
  m_signalled = false;
  return true;
}

}  // namespace mirovane::fileid
