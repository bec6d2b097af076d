// The cost of one durable change: an add record or a replace field, each its own commit in
// the table files' rollback journal mode, measured beside the engine alone doing the same
// single-row commits on the same disk. Not thread-safe.
#pragma once

#include <string>

namespace mirovane::bench {

// Measures in dir, prints each goal with its figure and MET or NOT MET; false on a miss.
bool reportCommitCost(const std::string& dir);

}  // namespace mirovane::bench
