// The record rules of the file-tag table, in one place for the window, the command-line tool
// and start-up's move recovery: a file's record is found by its fingerprint (the first record
// with that hash), its 标签 replaced or a record added; a file is forgotten with every record
// of its content; a record is re-pointed at the place its file now lies. Field names and widths
// come from library/schema.h. Qt-free.
// Not thread-safe: works on the store's current table and current record.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "library/table_store.h"

namespace mirovane::file_tag_records {

// What one rule did. Failed: the store failed (its lastError tells); nothing of this call is
// left half-done beyond what the caller's batch rolls back.
enum class Change { Replaced, Added, Forgotten, Repointed, NoRecord, ChangedMeanwhile, Failed };

// Makes the first record whose hash is `fingerprint` current; false (past the end) when none.
// REQUIRES: the file-tag table is current; fingerprint is not empty.
bool findByFingerprint(TableStore& store, std::string_view fingerprint);

// The 标签 of the first record with this fingerprint; nullopt when there is none.
// REQUIRES: as findByFingerprint.
std::optional<std::string> tagsOf(TableStore& store, std::string_view fingerprint);

// Stores gbkTags as the tag string of the file with this content: replaces 标签 of the first
// record with its hash (its 路径 stays), or adds (fingerprint, gbkPath, gbkTags).
// Replaced or Added; Failed when a write failed.
// REQUIRES: the file-tag table is current; gbkPath fits 路径 and gbkTags fits 标签 (a longer
// text would be stored cut).
Change replaceOrAdd(TableStore& store, std::string_view fingerprint, std::string_view gbkPath,
                    std::string_view gbkTags);

// Forgets every record whose hash is `fingerprint`, purged at once so that a later find in the
// same batch does not meet them. Forgotten with *count (when given) set, NoRecord, or Failed.
// REQUIRES: the file-tag table is current.
Change forgetFingerprint(TableStore& store, std::string_view fingerprint,
                         std::int64_t* count = nullptr);

// Forgets the current record (the window's forget of one listed record). Forgotten or Failed.
// REQUIRES: the file-tag table is current and has a current record.
Change forgetCurrent(TableStore& store);

// Points the first record whose 路径 is wrongPath at rightPath. Repointed, NoRecord, Failed.
// REQUIRES: the file-tag table is current; rightPath fits 路径.
Change repointPath(TableStore& store, std::string_view wrongPath, std::string_view rightPath);

// Points the record at `position` at newPath, provided it still holds expectedHash and
// expectedPath (a record read earlier and changed by another program since is left alone):
// Repointed, ChangedMeanwhile or Failed.
// REQUIRES: the file-tag table is current; newPath fits 路径.
Change repointAt(TableStore& store, std::int64_t position, std::string_view expectedHash,
                 std::string_view expectedPath, std::string_view newPath);

// Marks the record at `position` deleted, provided it still holds expectedHash and
// expectedPath: Forgotten, ChangedMeanwhile or Failed. Positions stay as they were until the
// caller purges (purgeDeletedRecords) once all are marked.
// REQUIRES: the file-tag table is current.
Change markForgottenAt(TableStore& store, std::int64_t position, std::string_view expectedHash,
                       std::string_view expectedPath);

// A rewrite of many tag strings straight in the file-tag table file, for the tag tree's renames
// and merges over large tables, with no store and no in-memory mirror: what it did or why not.
struct Rewrite {
  std::int64_t changed = 0;  // records whose 标签 was (or, in a dry run, would be) rewritten
  std::vector<std::pair<std::string, std::string>> examples;  // (before, after), the first few
  StoreError error = StoreError::None;
  std::string detail;  // engine detail (UTF-8) when error is set
  bool ok() const { return error == StoreError::None; }
};

// Gives each record whose 标签 holds `mustContain` (bytes) the text `rewrite` returns for it;
// nullopt leaves the record as it is. One transaction: every record or none. A store with the
// table open (the window's) takes the changes in at its next refresh, as any outside change.
// dryRun: counts and gives examples without writing. A new text must fit 标签: one that does
// not leaves that record alone and counts it in *tooLong (when given).
// Thread-safe for different paths.
Rewrite rewriteTagStrings(
    const std::string& tableFile, std::string_view mustContain,
    const std::function<std::optional<std::string>(std::string_view)>& rewrite, bool dryRun,
    std::int64_t* tooLong = nullptr);

// True when a GBK text fits the field whole: 路径 and 标签 are never stored cut by these rules.
bool fitsPath(std::string_view gbkPath);
bool fitsTags(std::string_view gbkTags);

}  // namespace mirovane::file_tag_records
