// One pause in a spin-wait loop: tells the core that this thread is only waiting, which spares
// the sibling hyper-thread and the memory bus. Thread-safe (it touches nothing).
#pragma once

namespace mirovane::fileid {

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace mirovane::fileid
