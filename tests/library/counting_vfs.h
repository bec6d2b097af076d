// A VFS over the engine's default one, made the default for the whole process: it counts the
// syncs the engine asks for, and can kill the process (SIGKILL) in the middle of a write to a
// main database file, half of the page written, as a power cut or kill -9 would leave it.
// Thread-safe: the counters are atomic.
#pragma once

namespace mirovane::testing {

// Installs the VFS (once per process; later calls do nothing).
void installCountingVfs();

// Syncs of any file (database or journal) since the process started.
int engineSyncCount();

// From now on, the nth write to a main database file writes half its bytes and kills the
// process; 0 turns the kill off.
void killAtDatabaseWrite(int n);

}  // namespace mirovane::testing
