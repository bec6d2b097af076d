// The record rules of the file-tag table, in one place for the window, the command-line tool
// and start-up's move recovery: a file's record is found by its fingerprint (the first record
// with that hash), its 标签 replaced or a record added; a file is forgotten with every record
// of its content; a record is re-pointed at the place its file now lies. Field names and widths
// come from library/schema.h. Qt-free.
// Not thread-safe: works on the store's current table and current record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// True when a GBK text fits the field whole: 路径 and 标签 are never stored cut by these rules.
bool fitsPath(std::string_view gbkPath);
bool fitsTags(std::string_view gbkTags);

}  // namespace mirovane::file_tag_records
