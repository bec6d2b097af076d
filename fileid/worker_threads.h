// Starting a routine on a thread of its own, the way the two-thread digest starts its workers.
// A routine runs on a parked worker of a process-wide pool, which grows whenever no worker is
// free, so every started routine gets a thread to itself at once and two routines started
// together always run concurrently. Reusing threads spares a clone, a stack and the TLB
// shootdowns of a thread exit per start; a worker left parked for a second ends its thread.
// Thread-safe.
#pragma once

namespace mirovane::fileid::threads {

class Worker;

// Runs routine(arg) on a worker no other routine is running on. nullptr when no free worker was
// parked and no new thread could be created (the routine then does not run).
Worker* start(void (*routine)(void*), void* arg);

// Waits without a time limit until the routine started on worker has ended, then parks the
// worker for later starts.
// REQUIRES: worker came from start and has not been joined yet.
void join(Worker* worker);

// Workers created so far, and those whose threads still run (parked or busy), for tests.
int workerCountForTesting();
int liveWorkerCountForTesting();

}  // namespace mirovane::fileid::threads
