// The command-line tool on a library on a server: which library an invocation names, its
// tables opened in a server store, the reads of the read-only commands through that store,
// and the server command that moves a library between a data folder and a server.
// Not thread-safe.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/repair.h"
#include "library/table_store.h"
#include "tags/tag_tree_reader.h"

namespace mirovane::cli {

// Whether the invocation works on a server library (--server, MIROVANE_SERVER or the data
// folder's server.conf).
bool onServer(const Invocation& inv);
// Whether a command with these arguments can work on a server library: the others read or
// write the table files directly.
bool worksOnServer(const std::string& command, const std::vector<std::string>& args);

// Both tables of the server library opened (created when missing); nullptr after a message.
std::unique_ptr<TableStore> openServerStore(const Invocation& inv);
// The reads of the read-only commands, from the server library; nullopt after a message.
std::optional<std::vector<StoredRecord>> serverRecords(const Invocation& inv);
std::optional<std::vector<TagEntry>> serverTagTree(const Invocation& inv);
std::optional<std::pair<std::int64_t, std::int64_t>> serverCounts(const Invocation& inv,
                                                                  std::string* error);

// server push|pull [--replace]
int runServer(const Invocation& inv);

}  // namespace mirovane::cli
