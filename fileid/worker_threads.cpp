#include "fileid/worker_threads.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "fileid/cpu_relax.h"

namespace mirovane::fileid::threads {

namespace {

// Sleeps while *word still holds expected (or until a wake-up). A private futex: the waiters
// and wakers all live in this process.
void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
            nullptr, nullptr, 0);
}

// The same with a time limit; returns when woken, when *word changed or when the time is up.
void futexWaitFor(std::atomic<std::uint32_t>& word, std::uint32_t expected,
                  std::chrono::nanoseconds limit) {
  timespec relative{};
  relative.tv_sec = static_cast<time_t>(limit.count() / 1000000000);
  relative.tv_nsec = static_cast<long>(limit.count() % 1000000000);
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected,
            &relative, nullptr, 0);
}

void futexWakeAll(std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX,
            nullptr, nullptr, 0);
}

// A hand-over between a starter and its worker takes a few microseconds when both are on a
// core; looking a little while before sleeping saves a sleep and a wake-up system call then.
constexpr int kSpinPauses = 200;

// A worker parked this long without a routine ends its thread.
constexpr std::chrono::milliseconds kIdleLimit{1000};

// Takes worker off the free list when it is still there (no start has taken it); then it may
// end. Defined with the pool below.
bool retire(Worker* worker);

}  // namespace

class Worker {
 public:
  enum State : std::uint32_t { kParked, kRunning, kFinished };

  void run() {
    for (;;) {
      while (!waitForStart(kIdleLimit)) {
        if (retire(this)) {
          delete this;  // off the list and never given a routine: nobody refers to it now
          return;
        }
      }
      m_routine(m_arg);
      publish(kFinished);
    }
  }

  // REQUIRES: the worker is parked.
  void give(void (*routine)(void*), void* arg) {
    m_routine = routine;
    m_arg = arg;
    publish(kRunning);
  }

  // REQUIRES: the routine given last has been started.
  void awaitFinish() {
    waitFor(kFinished);
    // The worker no longer touches the routine; it waits for its next start.
    m_state.store(kParked, std::memory_order_relaxed);
  }

  Worker* nextFree = nullptr;  // guarded by the pool's mutex

 private:
  // Sequentially consistent with the sleeper count, so that a sleeper either sees the new
  // state or is seen and woken.
  void publish(std::uint32_t state) {
    m_state.store(state, std::memory_order_seq_cst);
    if (m_sleepers.load(std::memory_order_seq_cst) != 0) {
      futexWakeAll(m_state);
    }
  }

  // waitFor(kRunning) for at most limit; true when the worker was started.
  bool waitForStart(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (int i = 0; i < kSpinPauses; ++i) {
      if (m_state.load(std::memory_order_acquire) == kRunning) {
        return true;
      }
      cpuRelax();
    }
    m_sleepers.fetch_add(1, std::memory_order_seq_cst);
    bool started = false;
    for (std::uint32_t seen;;) {
      seen = m_state.load(std::memory_order_seq_cst);
      if (seen == kRunning) {
        started = true;
        break;
      }
      const auto left = deadline - std::chrono::steady_clock::now();
      if (left <= std::chrono::nanoseconds::zero()) {
        break;
      }
      futexWaitFor(m_state, seen, left);
    }
    m_sleepers.fetch_sub(1, std::memory_order_relaxed);
    return started;
  }

  void waitFor(std::uint32_t wanted) {
    for (int i = 0; i < kSpinPauses; ++i) {
      if (m_state.load(std::memory_order_acquire) == wanted) {
        return;
      }
      cpuRelax();
    }
    m_sleepers.fetch_add(1, std::memory_order_seq_cst);
    for (std::uint32_t seen; (seen = m_state.load(std::memory_order_seq_cst)) != wanted;) {
      futexWait(m_state, seen);
    }
    m_sleepers.fetch_sub(1, std::memory_order_relaxed);
  }

  // Parked -> running (give), running -> finished (the worker), finished -> parked
  // (awaitFinish). The stores that publish a state order the routine, its argument and the
  // routine's own writes before whoever waits for that state.
  std::atomic<std::uint32_t> m_state{kParked};
  std::atomic<std::uint32_t> m_sleepers{0};  // threads in or about to enter futexWait
  void (*m_routine)(void*) = nullptr;        // written by give while parked
  void* m_arg = nullptr;
};

namespace {

// A worker ends only after a while parked on the free list (retire); the pool itself is never
// destroyed, which spares any question of a worker outliving it at exit.
struct Pool {
  std::mutex mutex;
  Worker* free = nullptr;  // guarded by mutex
  std::atomic<int> created{0};
  std::atomic<int> live{0};
};

Pool& pool() {
  static Pool* const instance = new Pool;
  return *instance;
}

Worker* takeParked(Pool& p) {
  std::lock_guard guard(p.mutex);
  Worker* worker = p.free;
  if (worker != nullptr) {
    p.free = worker->nextFree;
    worker->nextFree = nullptr;
  }
  return worker;
}

Worker* createWorker(Pool& p) {
  auto* worker = new (std::nothrow) Worker;
  if (worker == nullptr) {
    return nullptr;
  }
  try {
    std::thread([worker] { worker->run(); }).detach();
  } catch (const std::system_error&) {
    delete worker;
    return nullptr;
  }
  p.created.fetch_add(1, std::memory_order_relaxed);
  p.live.fetch_add(1, std::memory_order_relaxed);
  return worker;
}

bool retire(Worker* worker) {
  Pool& p = pool();
  std::lock_guard guard(p.mutex);
  for (Worker** link = &p.free; *link != nullptr; link = &(*link)->nextFree) {
    if (*link == worker) {
      *link = worker->nextFree;
      p.live.fetch_sub(1, std::memory_order_relaxed);
      return true;
    }
  }
  return false;  // taken by a start (it will run), or not yet back from its join
}

}  // namespace

Worker* start(void (*routine)(void*), void* arg) {
  Pool& p = pool();
  Worker* worker = takeParked(p);
  if (worker == nullptr) {
    worker = createWorker(p);
    if (worker == nullptr) {
      return nullptr;
    }
  }
  worker->give(routine, arg);
  return worker;
}

void join(Worker* worker) {
  worker->awaitFinish();
  Pool& p = pool();
  std::lock_guard guard(p.mutex);
  worker->nextFree = p.free;
  p.free = worker;
}

int workerCountForTesting() {
  return pool().created.load(std::memory_order_relaxed);
}

int liveWorkerCountForTesting() {
  return pool().live.load(std::memory_order_relaxed);
}

}  // namespace mirovane::fileid::threads
