/*
 * Each armed point counts its passes down; the pass that takes the count from 1 to 0 fails, and
 * later ones succeed until it is armed again.
 */
#include "fileid/fault_injection.h"

#include <atomic>

namespace mirovane::fileid::faults {

namespace {

// Passes left before the failure at each point; 0 when disarmed.
std::atomic<int> g_countdown[static_cast<int>(Point::kCount)];

}  // namespace

void armForTesting(Point point, int nth) {
  g_countdown[static_cast<int>(point)].store(nth < 0 ? 0 : nth, std::memory_order_release);
}

void disarmAllForTesting() {
  for (auto& countdown : g_countdown) {
    countdown.store(0, std::memory_order_release);
  }
}

bool hit(Point point) {
  std::atomic<int>& countdown = g_countdown[static_cast<int>(point)];
  int left = countdown.load(std::memory_order_acquire);
  while (left > 0) {
    // A lost race reloads left, so two threads never consume the same count.
    if (countdown.compare_exchange_weak(left, left - 1, std::memory_order_acq_rel)) {
      return left == 1;
    }
  }
  return false;
}

}  // namespace mirovane::fileid::faults
