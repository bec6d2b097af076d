// Reading mapped file memory safely: when another process truncates a file under one of our
// views, touching the vanished pages raises SIGBUS; inside a guard that becomes a failed call
// instead of the end of the process. Thread-safe; each thread has its own guard state.
#pragma once

namespace mirovane::fileid {

// Runs fn(arg); false when it touched mapped memory past the end of its file. The process-wide
// SIGBUS handler is installed on first use and passes every other SIGBUS to the handler that was
// there before.
// REQUIRES: while fn reads mapped memory it holds no objects with destructors and no locks it
// took itself: a fault leaves it by a long jump. Locks its caller holds are unaffected.
bool runGuarded(void (*fn)(void*), void* arg);

}  // namespace mirovane::fileid
