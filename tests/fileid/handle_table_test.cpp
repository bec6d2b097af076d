/*
 * Exercises a table that hands out numeric handles for pairs of values and guards each slot with
 * its own lock. A handle carries the block number above bit 16 and the slot in the low 16 bits; 0
 * is never a valid handle. A successful lookupAndLock leaves the slot locked and must be matched
 * by one unlock, while a refused one leaves nothing to unlock. The tests go from single calls
 * through slot reuse, block growth and copying to many threads working at once.
 */
#include "fileid/handle_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <set>
#include <thread>
#include <vector>

namespace mirovane::fileid {
namespace {

void* valueFor(int i) {
  return reinterpret_cast<void*>(static_cast<std::intptr_t>(i + 1) * 16);
}

TEST(HandleTable, HandleZeroAndUnissuedHandlesAreRefused) {
  HandleTable table;
  EXPECT_FALSE(table.validate(0));
  EXPECT_FALSE(table.lookupAndLock(1));  // no block yet
  const ObjectHandle handle = table.insert(valueFor(0), 7);
  ASSERT_NE(handle, 0u);
  EXPECT_FALSE(table.validate(0));
  EXPECT_FALSE(table.lookupAndLock(0));
  EXPECT_FALSE(table.lookupAndLock(handle + 1));                      // slot never used
  // Keeps the slot part of a good handle and changes just the block part, so the refusal must come
  // from the block check.
  EXPECT_FALSE(table.lookupAndLock((1u << 16) | (handle & 0xFFFF)));  // block 1 does not exist
  // A slot number past the end of the block is out of range, which validate refuses even though it
  // does not look at whether a slot is in use.
  EXPECT_FALSE(table.validate(HandleTable::kSlotsPerBlock + 1));
  EXPECT_FALSE(table.remove(0));
}

TEST(HandleTable, LookupReturnsTheValuesAndUnlockStoresNewOnes) {
  HandleTable table;
  const ObjectHandle handle = table.insert(valueFor(1), 42);
  void* first = nullptr;
  std::intptr_t second = 0;
  ASSERT_TRUE(table.lookupAndLock(handle, &first, &second));
  EXPECT_EQ(first, valueFor(1));
  EXPECT_EQ(second, 42);
  // This form of unlock stores a new pair while giving up the lock; the next lookup must see both
  // values.
  table.unlock(handle, valueFor(2), 43);
  ASSERT_TRUE(table.lookupAndLock(handle, &first, &second));
  EXPECT_EQ(first, valueFor(2));
  EXPECT_EQ(second, 43);
  table.unlock(handle);
}

TEST(HandleTable, RemovedHandleIsRefusedAndItsSlotReused) {
  HandleTable table;
  const ObjectHandle a = table.insert(valueFor(0), 0);
  const ObjectHandle b = table.insert(valueFor(1), 0);
  ASSERT_TRUE(table.remove(a));
  EXPECT_FALSE(table.remove(a));
  EXPECT_FALSE(table.lookupAndLock(a));
  EXPECT_TRUE(table.validate(a));  // it still names a slot, just not one in use
  // Since the slot is reused, the number in a comes back to life and now names the new entry. A
  // handle kept after its removal can therefore reach someone else's value.
  const ObjectHandle c = table.insert(valueFor(2), 0);
  EXPECT_EQ(c, a);  // the first free slot of the block
  void* first = nullptr;
  ASSERT_TRUE(table.lookupAndLock(c, &first));
  EXPECT_EQ(first, valueFor(2));
  table.unlock(c);
  // The neighbouring slot must have kept its value through the removal and reuse.
  ASSERT_TRUE(table.lookupAndLock(b, &first));
  EXPECT_EQ(first, valueFor(1));
  table.unlock(b);
}

TEST(HandleTable, ThousandAndFirstInsertOpensBlockOne) {
  HandleTable table;
  std::set<ObjectHandle> handles;
  // Fills block 0 exactly; each handle must still have 0 in its upper half.
  for (int i = 0; i < HandleTable::kSlotsPerBlock; ++i) {
    const ObjectHandle h = table.insert(valueFor(i), i);
    ASSERT_NE(h, 0u);
    EXPECT_EQ(h >> 16, 0u);
    handles.insert(h);
  }
  EXPECT_EQ(handles.size(), static_cast<std::size_t>(HandleTable::kSlotsPerBlock));
  EXPECT_EQ(table.blockCount(), 1);
  // One more than the block holds, so this handle must carry block number 1.
  const ObjectHandle next = table.insert(valueFor(1000), 1000);
  EXPECT_EQ(next >> 16, 1u);
  EXPECT_EQ(table.blockCount(), 2);
  void* first = nullptr;
  ASSERT_TRUE(table.lookupAndLock(next, &first));
  EXPECT_EQ(first, valueFor(1000));
  table.unlock(next);
  // A slot freed in block 0 is taken before block 1 grows further.
  const ObjectHandle freed = *handles.begin();
  // The set is ordered, so its first element is the lowest handle, which lies in block 0.
  ASSERT_TRUE(table.remove(freed));
  EXPECT_EQ(table.insert(valueFor(5), 0), freed);
}

TEST(HandleTable, SlotLockIsReentrantAndExcludesOtherThreads) {
  HandleTable table;
  const ObjectHandle handle = table.insert(valueFor(0), 0);
  ASSERT_TRUE(table.lookupAndLock(handle));
  ASSERT_TRUE(table.lookupAndLock(handle));  // same thread again: no deadlock
  std::atomic<bool> entered{false};
  std::thread other([&] {
    // Waits inside the lookup until the main thread has given up both of its locks.
    if (table.lookupAndLock(handle)) {
      entered = true;
      table.unlock(handle);
    }
  });
  // Gives back one of two locks; the slot must stay closed to the other thread.
  table.unlock(handle);
  // Gives the other thread time to get in wrongly. A slow start of that thread cannot make the
  // test fail, it only makes the check weaker.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(entered.load()) << "another thread got in while the lock was still held once";
  table.unlock(handle);
  other.join();
  EXPECT_TRUE(entered.load());
}

TEST(HandleTable, RemoveWhileHoldingTheSlotLockThenUnlock) {
  // The mapped file object closes this way: remove its own slot, then leave its lock.
  HandleTable table;
  const ObjectHandle handle = table.insert(valueFor(0), 0);
  ASSERT_TRUE(table.lookupAndLock(handle));
  // The removal comes from the thread that already holds the slot, so it must not wait for that
  // lock.
  EXPECT_TRUE(table.remove(handle));
  // The handle is no longer in use here, yet unlock must still find its slot and release it.
  table.unlock(handle);
  EXPECT_FALSE(table.lookupAndLock(handle));
}

TEST(HandleTable, CopyHoldsTheSameValuesAndIsIndependent) {
  HandleTable table;
  const ObjectHandle kept = table.insert(valueFor(0), 1);
  const ObjectHandle gone = table.insert(valueFor(1), 2);
  // Removed before the copy is made, so the copy must take over the free state of the slot as well
  // as the values.
  table.remove(gone);
  HandleTable copy(table);
  void* first = nullptr;
  std::intptr_t second = 0;
  ASSERT_TRUE(copy.lookupAndLock(kept, &first, &second));
  EXPECT_EQ(first, valueFor(0));
  EXPECT_EQ(second, 1);
  // The copy's slot lock is its own: the original's is free while the copy's is held.
  std::thread other([&] {
    // Asked from another thread because the lock is reentrant: this thread would get in even if
    // both tables shared one lock. With a shared lock, the join below would never return.
    EXPECT_TRUE(table.lookupAndLock(kept));
    table.unlock(kept);
  });
  other.join();
  copy.unlock(kept);
  EXPECT_FALSE(copy.lookupAndLock(gone));
  EXPECT_TRUE(copy.remove(kept));
  // Removing the entry from the copy must leave the original's entry in place.
  EXPECT_TRUE(table.lookupAndLock(kept));
  table.unlock(kept);
}

TEST(HandleTable, ManyThreadsInsertLookUpAndRemoveAtOnce) {
  HandleTable table;
  constexpr int kThreads = 8;
  constexpr int kPerThread = 600;  // 4800 live at the peak: several blocks
  std::vector<std::vector<ObjectHandle>> issued(kThreads);
  std::atomic<int> wrong{0};
  // No thread removes anything until all have finished inserting. Otherwise a freed slot could be
  // issued again, and the check for handles issued twice would fail without a fault in the table.
  std::barrier allInserted(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Ids do not overlap between threads: thread 2 at i = 5 uses 2 * 600 + 5 = 1205.
        const int id = t * kPerThread + i;
        const ObjectHandle h = table.insert(valueFor(id), id);
        if (h == 0) {
          ++wrong;
          continue;
        }
        // Each thread touches just its own inner vector and the outer one keeps its size, so no
        // lock is needed.
        issued[t].push_back(h);
        // Look up every handle this thread holds so far now and then, while others insert.
        if (i % 50 == 0) {
          for (std::size_t j = 0; j < issued[t].size(); ++j) {
            void* first = nullptr;
            std::intptr_t second = -1;
            if (!table.lookupAndLock(issued[t][j], &first, &second)) {
              ++wrong;
              continue;
            }
            // The second value gives the id, from which the expected pointer follows; a pair mixed
            // from two entries would be caught.
            if (second != t * kPerThread + static_cast<int>(j) ||
                first != valueFor(static_cast<int>(second))) {
              ++wrong;
            }
            table.unlock(issued[t][j]);
          }
        }
      }
      allInserted.arrive_and_wait();
      // Removes positions 0, 2, 4 and so on, 300 of the 600 handles of each thread.
      for (std::size_t j = 0; j < issued[t].size(); j += 2) {
        if (!table.remove(issued[t][j])) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong.load(), 0);
  std::set<ObjectHandle> all;
  for (const auto& handles : issued) {
    all.insert(handles.begin(), handles.end());
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread))
      << "a handle was issued twice";
  // With a thousand slots to a block, 4800 live handles need at least five blocks.
  EXPECT_GE(table.blockCount(), 5);
  for (int t = 0; t < kThreads; ++t) {
    for (std::size_t j = 0; j < issued[t].size(); ++j) {
      // Odd positions survived and even ones are gone; only a lookup that succeeded is unlocked.
      EXPECT_EQ(table.lookupAndLock(issued[t][j]), j % 2 == 1);
      if (j % 2 == 1) {
        table.unlock(issued[t][j]);
      }
    }
  }
}

}  // namespace
}  // namespace mirovane::fileid
