#include "fileid/whole_file_digest.h"

#include <atomic>
#include <cstring>
#include <memory>
#include <new>

#include "fileid/auto_reset_event.h"
#include "fileid/fault_injection.h"
#include "fileid/mapped_file.h"
#include "fileid/md5_digest.h"
#include "fileid/worker_threads.h"

namespace mirovane::fileid {

namespace {

// Shared by the caller and both workers for one call. Every field has one writer; the window
// fields and the end flag are handed over through the events, the flags the other side may
// look at early are atomic.
struct ControlBlock {
  AutoResetEvent* ready = nullptr;  // reader -> digest: a window, the end or a failure
  AutoResetEvent* done = nullptr;   // digest -> reader: the last window is digested and released
  ObjectHandle object = 0;
  std::atomic<int> failure{0};  // reader: it stopped on an error
  std::atomic<int> end{0};      // reader: the window handed over is the last
  // Caller or digest thread: the reader is to stop at its next wake-up (the digest thread could
  // not start, or it failed itself).
  std::atomic<int> abort{0};
  const unsigned char* windowAddress = nullptr;  // reader; null for none
  std::uint32_t windowLength = 0;                // reader
  char result[172] = {};                         // digest thread; "" on failure
};

void readerThread(ControlBlock* block) {
  mapped_file::Window current;
  for (;;) {
    block->windowAddress = current.address;
    block->windowLength = current.length;
    if (mapped_file::atEnd(block->object)) {
      block->end.store(1, std::memory_order_release);
      break;
    }
    block->ready->set();
    if (!mapped_file::mapWindow(block->object, kDigestWindowSize, true, &current)) {
      block->failure.store(1, std::memory_order_release);
      break;
    }
    if (!block->done->wait() || block->abort.load(std::memory_order_acquire) != 0) {
      block->failure.store(1, std::memory_order_release);
      break;
    }
  }
  block->ready->set();
}

void digestThread(ControlBlock* block) {
  Md5Digest digest;
  digest.begin();
  bool failed = false;
  for (;;) {
    if (!block->ready->wait() || block->failure.load(std::memory_order_acquire) != 0) {
      failed = true;
      break;
    }
    if (block->windowAddress != nullptr) {
      if (!digest.addMemory(block->windowAddress, block->windowLength)) {
        failed = true;
      }
      mapped_file::releaseWindow(block->windowAddress);
    }
    if (failed) {
      // Stop the reader at its next wake-up instead of letting it map the rest for nothing.
      block->abort.store(1, std::memory_order_release);
      break;
    }
    if (block->end.load(std::memory_order_acquire) != 0) {
      break;
    }
    block->done->set();
  }
  block->done->set();
  digest.finish();
  const std::string text = failed ? std::string() : digest.resultText();
  std::memset(block->result, 0, sizeof block->result);
  std::memcpy(block->result, text.data(), std::min(text.size(), sizeof block->result - 1));
}

template <void (*Body)(ControlBlock*)>
void routine(void* block) {
  Body(static_cast<ControlBlock*>(block));
}

template <void (*Body)(ControlBlock*)>
threads::Worker* startThread(ControlBlock* block) {
  if (faults::hit(faults::Point::StartThread)) {
    return nullptr;
  }
  return threads::start(routine<Body>, block);
}

}  // namespace

std::string twoThreadDigest(ObjectHandle object) {
  std::unique_ptr<ControlBlock> block(new (std::nothrow) ControlBlock);
  if (!block) {
    return {};
  }
  std::unique_ptr<AutoResetEvent> ready = AutoResetEvent::create();
  std::unique_ptr<AutoResetEvent> done = ready ? AutoResetEvent::create() : nullptr;
  if (!ready || !done) {
    return {};
  }
  block->ready = ready.get();
  block->done = done.get();
  block->object = object;

  threads::Worker* reader = startThread<readerThread>(block.get());
  if (reader == nullptr) {
    return {};
  }
  threads::Worker* digester = startThread<digestThread>(block.get());
  if (digester == nullptr) {
    // The reader waits for a digested window that will never come: release it.
    block->abort.store(1, std::memory_order_release);
    block->done->set();
    threads::join(reader);
    return {};
  }
  threads::join(reader);
  threads::join(digester);
  return std::string(block->result);
}

std::string wholeFileDigest(const std::string& path) {
  const ObjectHandle object = mapped_file::open(path, mapped_file::kReadOnly);
  if (object == 0) {
    return {};
  }
  std::string text = twoThreadDigest(object);
  mapped_file::close(object);
  return text;
}

}  // namespace mirovane::fileid
