// The object handle table: names objects by nonzero 32-bit handles and gives each slot its own
// re-entrant lock, so an object may be used from any thread. Thread-safe; lookups take no
// table-wide lock because blocks are only appended and live until the table is destroyed.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "fileid/lock.h"

namespace mirovane::fileid {

// Block index in the upper 16 bits, 1-based slot number in the lower 16 bits; never 0.
using ObjectHandle = std::uint32_t;

class HandleTable {
 public:
  static constexpr int kSlotsPerBlock = 1000;

  HandleTable() = default;
  // Deep copy: the same slots with the same values, each in-use slot with a fresh lock.
  // REQUIRES: no other thread inserts into or removes from other meanwhile.
  HandleTable(const HandleTable& other);
  HandleTable& operator=(const HandleTable&) = delete;
  // REQUIRES: no slot lock is held and no other thread uses the table.
  ~HandleTable();

  // Stores the values in the first free slot; 0 when no block could be allocated.
  ObjectHandle insert(void* first, std::intptr_t second);
  // Releases a slot in use; false for a handle that names none.
  bool remove(ObjectHandle handle);
  // On true the slot's lock is held by the caller, who must call unlock with the same handle.
  bool lookupAndLock(ObjectHandle handle, void** first = nullptr, std::intptr_t* second = nullptr);
  // Stores the values given and leaves the slot's lock.
  // REQUIRES: the caller holds the lock through a successful lookupAndLock(handle).
  void unlock(ObjectHandle handle, std::optional<void*> first = std::nullopt,
              std::optional<std::intptr_t> second = std::nullopt);
  // True when the handle can name a slot (it need not be in use).
  bool validate(ObjectHandle handle) const;

  int blockCount() const { return m_blockCount.load(std::memory_order_acquire); }

 private:
  enum SlotState : int { kNeverUsed = 0, kInUse = 1, kReleased = -1 };
  struct Slot {
    // Written under the table lock (insert) or under the slot lock (remove).
    std::atomic<int> state{kNeverUsed};
    // Valid while state is kInUse; published by the release store of state.
    void* first = nullptr;
    std::intptr_t second = 0;
    // Created on the slot's first use and kept until the table goes.
    std::atomic<Lock*> lock{nullptr};
  };
  struct Block {
    Slot slots[kSlotsPerBlock];
    std::atomic<int> used{0};
    std::atomic<Block*> next{nullptr};
  };

  Slot* findSlot(ObjectHandle handle) const;

  Lock m_tableLock;
  std::atomic<Block*> m_first{nullptr};
  std::atomic<int> m_blockCount{0};
};

// The process-wide table that names the open mapped file objects.
HandleTable& objectHandleTable();

}  // namespace mirovane::fileid
