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
#include "cli/data_dir.h"
#include "cli/repair.h"
#include "library/table_store.h"
#include "tags/tag_tree_reader.h"

namespace mirovane::cli {

// Whether the invocation works on a server library (--server, MIROVANE_SERVER or the data
// folder's server.conf).
bool onServer(const Invocation& inv);
// Both tables of the server library opened (created when missing); nullptr after a message.
std::unique_ptr<TableStore> openServerStore(const Invocation& inv);
// The same, saying why in *error (UTF-8, Chinese) instead of on stderr.
std::unique_ptr<TableStore> openServerStore(const Invocation& inv, std::string* error);
// Visits every file-tag record of the server library in table order as scanFileTagsInParts
// does, in one part on the calling thread. nullopt with *error on failure.
std::optional<std::vector<ScanPart>> scanServerFileTags(
    const Invocation& inv, std::string* error,
    const std::function<void(const FileTagView&, ScanPart&)>& each);
// The reads of the read-only commands, from the server library; nullopt after a message.
std::optional<std::vector<StoredRecord>> serverRecords(const Invocation& inv);
std::optional<std::vector<TagEntry>> serverTagTree(const Invocation& inv);
std::optional<std::pair<std::int64_t, std::int64_t>> serverCounts(const Invocation& inv,
                                                                  std::string* error);

// How info names a server library: its server and library (never the connection string, which
// may hold a password), the library's name, and where the choice came from.
struct ServerNaming {
  std::string where;
  std::string library;
  std::string source;
};
ServerNaming serverNaming(const Invocation& inv);

// server push|pull [--replace]
int runServer(const Invocation& inv);

}  // namespace mirovane::cli
