// The cost of one durable change: an add record or a replace field, each its own commit in
// the table files' rollback journal mode, measured beside the engine alone doing the same
// single-row commits on the same disk. Not thread-safe.
#pragma once

#include <string>

namespace mirovane::bench {

// The goal for one durable add or replace on this disk, set when the tables moved from a
// write-ahead log to the rollback journal: each such change is one commit that syncs the
// journal and the table file.
inline constexpr double kCommitGoalMs = 1.5;

// Measures in dir, prints each goal with its figure and MET or NOT MET; false on a miss.
bool reportCommitCost(const std::string& dir);

// The peer: median ms of one single-row commit by the engine alone, in a table like ours with
// the same journal and sync mode, in a new file at path (removed again); -1 on a failure.
double engineCommitMs(const std::string& path);

}  // namespace mirovane::bench
