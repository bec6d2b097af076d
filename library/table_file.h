// The on-disk form of a table: one SQLite database per table file, holding the field
// descriptions and the records in table order. Creating, recognising and inspecting such files.
// Functions are thread-safe as long as callers use different connections.
//
// Layout: application_id marks the file as ours, user_version is the layout version;
//   fields(number INTEGER PRIMARY KEY, name BLOB, type INTEGER, width INTEGER)
//   records(id INTEGER PRIMARY KEY, deleted INTEGER, f1, f2, ..., ver INTEGER), index on ver
//   state(generation, seq, count): one row
// Invariants kept by every writer: records in table order are records in id order (ids rise,
// with gaps where records were purged; a record's position is its rank). Every committed
// change raises seq by one and gives each row it wrote ver = seq, so a reader that knows the
// seq it last saw finds the changed rows through the index; a change that removes rows (purge,
// clear) raises generation as well, which tells a reader to read the table again. count is the
// number of records.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/names.h"
#include "library/store_failure.h"
#include "library/table_store.h"

namespace mirovane::table_file {

struct Failure {
  StoreError error = StoreError::Io;
  std::string detail;  // UTF-8: the engine's or system's words, or what our check found
  bool ours = false;   // the file's header marks it as one of our tables all the same
  LayoutProblem layout = LayoutProblem::None;
};

// The fields of a list given to create table: the entries before the first empty name.
// nullopt when the list is not valid (no field, a name over 16 bytes or repeated, no type,
// a text width outside 1..1024).
std::optional<std::vector<FieldDescription>> validFieldList(std::span<const FieldDescription> list);

// Column of the field with 0-based index i ("f1" for the first). Never built from user text.
std::string columnName(std::size_t i);

// Fields whose equality lookups get an index (kept in memory by the store, see
// table_mirror.h): integers and texts up to this many bytes. Wider fields are scanned.
inline constexpr int kMaxIndexedWidth = 256;
bool isIndexed(const FieldDescription& field);

// A change that writes at least kWholesaleRows rows, and an eighth of the table, leaves the
// rows' ver as it was and raises generation instead: a reader would read that much of the table
// anyway, and stamping each row costs the writer an index update for nothing.
inline constexpr std::size_t kWholesaleRows = 20000;
inline bool writesWholesale(std::size_t changedRows, std::int64_t recordCount) {
  return changedRows >=
         std::max<std::size_t>(kWholesaleRows, static_cast<std::size_t>(recordCount / 8));
}

// SQL creating the records table under the given name.
std::string recordsTableSql(const std::vector<FieldDescription>& fields, const char* tableName);

// Writes a new, empty table file at path with these (valid) fields, replacing any file there.
// The new file appears whole or not at all.
std::optional<Failure> createFile(const std::string& path,
                                  const std::vector<FieldDescription>& fields);

// Checks that the connection's database is one of our tables and reads its fields. Reads only;
// nothing is written to a file that turns out to be foreign.
std::optional<Failure> readLayout(sqlite3* db, std::vector<FieldDescription>& fields);

// Reads the fields of the table file at path without opening it for the store; nullopt with
// *failure set when the file cannot be read or is not a table of ours. The file is opened
// read-only as immutable: not a byte of it or of its companions is changed, a pending log or
// rollback journal is neither applied nor removed, and no lock is taken.
std::optional<std::vector<FieldDescription>> readFields(const std::string& path,
                                                        Failure* failure = nullptr);

// Before anything of ours reads the table file at path: when its header marks it as one of
// our tables and a rollback journal lies beside it, has the engine roll back the interrupted
// commit the journal holds and removes a journal that no writer holds any more, so that the
// file reads as of its last commit and nothing stays beside it. A file whose header is not
// ours, and its companions, are never touched; a live writer's journal is left to it. A
// failure only when a journal had to be rolled back and could not be (no right to write the
// file or its folder, a journal that is not a regular file).
std::optional<Failure> settleJournal(const std::string& path);

// Whether the connection's table (already recognised by readLayout) has the change counters;
// files of the layout before them get them from addChangeCounters, inside a write
// transaction of the caller's.
bool hasChangeCounters(sqlite3* db);
std::optional<Failure> addChangeCounters(sqlite3* db);

// True when both describe the same fields: names (case-insensitively), types, text widths.
bool sameFields(std::span<const FieldDescription> a, std::span<const FieldDescription> b);

}  // namespace mirovane::table_file
