#include "fileid/worker_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace mirovane::fileid::threads {
namespace {

using namespace std::chrono_literals;

// Two routines that each wait for the other: they end only when they run at the same time,
// so a pool that put both on one worker would make them give up.
struct Rendezvous {
  std::atomic<int> arrived{0};
  std::atomic<int> metPartner{0};
};

void meet(void* arg) {
  auto* r = static_cast<Rendezvous*>(arg);
  r->arrived.fetch_add(1);
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (r->arrived.load() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  if (r->arrived.load() == 2) {
    r->metPartner.fetch_add(1);
  }
}

TEST(WorkerThreadsTest, RoutinesStartedTogetherRunConcurrently) {
  // Repeated so that the second and later pairs run on parked, reused workers.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Rendezvous r;
    Worker* a = start(meet, &r);
    Worker* b = start(meet, &r);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    join(a);
    join(b);
    EXPECT_EQ(r.metPartner.load(), 2);
  }
}

struct SlowWrite {
  int value = 0;  // plain: join must order the routine's write before the caller's read
};

void writeLate(void* arg) {
  std::this_thread::sleep_for(20ms);
  static_cast<SlowWrite*>(arg)->value = 42;
}

TEST(WorkerThreadsTest, JoinReturnsOnlyAfterTheRoutineHasEnded) {
  for (int round = 0; round < 3; ++round) {
    SlowWrite w;
    Worker* worker = start(writeLate, &w);
    ASSERT_NE(worker, nullptr);
    join(worker);
    EXPECT_EQ(w.value, 42);
  }
}

void nothing(void*) {}

TEST(WorkerThreadsTest, SequentialStartsReuseParkedWorkers) {
  join(start(nothing, nullptr));  // at least one worker parked from here on
  const int before = workerCountForTesting();
  for (int i = 0; i < 100; ++i) {
    Worker* worker = start(nothing, nullptr);
    ASSERT_NE(worker, nullptr);
    join(worker);
  }
  EXPECT_EQ(workerCountForTesting(), before);
}

}  // namespace
}  // namespace mirovane::fileid::threads

namespace mirovane::fileid::threads {
namespace {

// Parked workers end after a short idle time; a start afterwards gets a new one.
TEST(WorkerThreadsTest, IdleWorkersEndTheirThreads) {
  Worker* a = start(nothing, nullptr);
  Worker* b = start(nothing, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  join(a);
  join(b);
  EXPECT_GE(liveWorkerCountForTesting(), 2);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (liveWorkerCountForTesting() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(liveWorkerCountForTesting(), 0);
  const int created = workerCountForTesting();
  Worker* c = start(nothing, nullptr);
  ASSERT_NE(c, nullptr);
  join(c);
  EXPECT_EQ(workerCountForTesting(), created + 1);
}

}  // namespace
}  // namespace mirovane::fileid::threads
