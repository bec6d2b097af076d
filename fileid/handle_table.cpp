/*
 * Maps integer handles to pairs of values kept in a linked chain of fixed-size blocks. Insertion
 * and removal run under the table lock, while lookups walk the chain without it, which works
 * because blocks and slot locks are freed only by the destructor. A successful lookup returns with
 * the slot's own lock held, and the caller must end it with unlock(), which can also store new
 * values.
 */
#include "fileid/handle_table.h"

#include <mutex>
#include <new>

namespace mirovane::fileid {

namespace {

constexpr std::uint32_t blockIndexOf(ObjectHandle handle) {
  return handle >> 16;
}
constexpr std::uint32_t slotNumberOf(ObjectHandle handle) {
  return handle & 0xFFFFu;
}

}  // namespace

// Blocks and slot positions are kept, so a handle of the other table names the same entry here.
HandleTable::HandleTable(const HandleTable& other) {
  Block* last = nullptr;
  for (Block* src = other.m_first.load(std::memory_order_acquire); src != nullptr;
       src = src->next.load(std::memory_order_acquire)) {
    Block* copy = new Block;
    for (int i = 0; i < kSlotsPerBlock; ++i) {
      const Slot& from = src->slots[i];
      Slot& to = copy->slots[i];
      const int state = from.state.load(std::memory_order_acquire);
      if (state == kNeverUsed) {
        continue;
      }
      // A released slot needs a lock too: lookupAndLock() takes it in every state but kNeverUsed.
      to.lock.store(new Lock, std::memory_order_relaxed);
      if (state == kInUse) {
        to.first = from.first;
        to.second = from.second;
      }
      to.state.store(state, std::memory_order_relaxed);
    }
    copy->used.store(src->used.load(std::memory_order_relaxed), std::memory_order_relaxed);
    if (last == nullptr) {
      m_first.store(copy, std::memory_order_relaxed);
    } else {
      last->next.store(copy, std::memory_order_relaxed);
    }
    last = copy;
    m_blockCount.fetch_add(1, std::memory_order_release);
  }
}

HandleTable::~HandleTable() {
  Block* block = m_first.load(std::memory_order_acquire);
  while (block != nullptr) {
    Block* next = block->next.load(std::memory_order_acquire);
    for (Slot& slot : block->slots) {
      delete slot.lock.load(std::memory_order_acquire);
    }
    delete block;
    block = next;
  }
}

// Takes the first free slot from the front of the chain and adds a block at its end when all are
// full; 0 when memory or block numbers run out.
ObjectHandle HandleTable::insert(void* first, std::intptr_t second) {
  std::lock_guard guard(m_tableLock);
  Block* block = m_first.load(std::memory_order_acquire);
  if (block == nullptr) {
    block = new (std::nothrow) Block;
    if (block == nullptr) {
      return 0;
    }
    m_first.store(block, std::memory_order_release);
    m_blockCount.store(1, std::memory_order_release);
  }
  for (std::uint32_t index = 0;; ++index) {
    if (block->used.load(std::memory_order_acquire) < kSlotsPerBlock) {
      for (int i = 0; i < kSlotsPerBlock; ++i) {
        Slot& slot = block->slots[i];
        const int state = slot.state.load(std::memory_order_acquire);
        if (state == kInUse) {
          continue;
        }
        if (state == kNeverUsed) {
          // Only a slot's first use allocates a lock; a released slot keeps its own, since a
          // thread may still be waiting on it.
          Lock* lock = new (std::nothrow) Lock;
          if (lock == nullptr) {
            return 0;
          }
          slot.lock.store(lock, std::memory_order_release);
        }
        slot.first = first;
        slot.second = second;
        // Stored last, so that a reader that sees kInUse also sees the lock and both values.
        slot.state.store(kInUse, std::memory_order_release);
        block->used.fetch_add(1, std::memory_order_acq_rel);
        // Slot numbers count from 1, so 0 is never a valid handle: block 1 with i = 3 gives
        // 0x10004.
        return (index << 16) | static_cast<std::uint32_t>(i + 1);
      }
    }
    Block* next = block->next.load(std::memory_order_acquire);
    if (next == nullptr) {
      // The upper 16 bits hold the block index.
      if (index + 1 > 0xFFFFu) {
        return 0;
      }
      next = new (std::nothrow) Block;
      if (next == nullptr) {
        return 0;
      }
      block->next.store(next, std::memory_order_release);
      // Raised after the link, so that a block index below the count is already in the chain.
      m_blockCount.fetch_add(1, std::memory_order_acq_rel);
    }
    block = next;
  }
}

// Checks the range only, not whether the slot is in use: with two blocks, 0x20001 fails because
// index 2 is not below 2.
bool HandleTable::validate(ObjectHandle handle) const {
  const std::uint32_t slot = slotNumberOf(handle);
  return m_first.load(std::memory_order_acquire) != nullptr &&
         blockIndexOf(handle) < static_cast<std::uint32_t>(blockCount()) && slot >= 1 &&
         slot <= static_cast<std::uint32_t>(kSlotsPerBlock);
}

HandleTable::Slot* HandleTable::findSlot(ObjectHandle handle) const {
  if (!validate(handle)) {
    return nullptr;
  }
  Block* block = m_first.load(std::memory_order_acquire);
  for (std::uint32_t i = blockIndexOf(handle); i > 0 && block != nullptr; --i) {
    block = block->next.load(std::memory_order_acquire);
  }
  return block == nullptr ? nullptr : &block->slots[slotNumberOf(handle) - 1];
}

bool HandleTable::lookupAndLock(ObjectHandle handle, void** first, std::intptr_t* second) {
  Slot* slot = findSlot(handle);
  if (slot == nullptr || slot->state.load(std::memory_order_acquire) == kNeverUsed) {
    return false;
  }
  Lock* lock = slot->lock.load(std::memory_order_acquire);
  lock->enter();
  // Checked again, as remove() may have released the slot while this thread waited for its lock.
  if (slot->state.load(std::memory_order_acquire) != kInUse) {
    lock->leave();
    return false;
  }
  if (first != nullptr) {
    *first = slot->first;
  }
  if (second != nullptr) {
    *second = slot->second;
  }
  return true;
}

// REQUIRES: the caller holds the slot's lock from lookupAndLock(). An absent optional keeps the
// stored value; a present null pointer overwrites it.
void HandleTable::unlock(ObjectHandle handle, std::optional<void*> first,
                         std::optional<std::intptr_t> second) {
  Slot* slot = findSlot(handle);
  if (slot == nullptr) {
    return;
  }
  if (first) {
    slot->first = *first;
  }
  if (second) {
    slot->second = *second;
  }
  slot->lock.load(std::memory_order_acquire)->leave();
}

bool HandleTable::remove(ObjectHandle handle) {
  Slot* slot = findSlot(handle);
  if (slot == nullptr || slot->state.load(std::memory_order_acquire) != kInUse) {
    return false;
  }
  // Slot lock before table lock, the order close() has when it removes its own slot; taking
  // them the other way round could deadlock against it.
  std::lock_guard slotGuard(*slot->lock.load(std::memory_order_acquire));
  std::lock_guard guard(m_tableLock);
  // Another remove() may have won between the first check and the locks; going on would lower used
  // twice for one entry.
  if (slot->state.load(std::memory_order_acquire) != kInUse) {
    return false;
  }
  Block* block = m_first.load(std::memory_order_acquire);
  for (std::uint32_t i = blockIndexOf(handle); i > 0; --i) {
    block = block->next.load(std::memory_order_acquire);
  }
  block->used.fetch_sub(1, std::memory_order_acq_rel);
  slot->first = nullptr;
  slot->second = 0;
  slot->state.store(kReleased, std::memory_order_release);
  return true;
}

// Built by the first call; other threads calling meanwhile wait until it is complete.
HandleTable& objectHandleTable() {
  static HandleTable table;
  return table;
}

}  // namespace mirovane::fileid
