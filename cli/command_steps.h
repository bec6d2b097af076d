// The steps the commands of mirovane-cli share: arguments in GBK, the tables read or opened,
// files fingerprinted, output finished; and the commands themselves, one file per command or
// family. Not thread-safe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/data_dir.h"
#include "cli/output.h"
#include "cli/repair.h"
#include "tags/tag_tree_reader.h"

namespace mirovane::cli {

// Converts arguments to GBK; the first one without a GBK form is refused with a message.
std::optional<std::vector<std::string>> toGbk(const std::vector<std::string>& args);

// Flushes out; false after a message when anything could not be written.
bool finish(Out& out);

// Ends a batch: commits it when ok, rolls it back otherwise. True when it was committed.
bool endBatch(TableStore& store, bool ok);

// Prints the closing summary of a command on stderr, where every command's summary goes (stdout
// carries only results); returns status.
int closing(const std::string& line, int status);

// A name for a message on stderr: control characters and bytes that are not UTF-8 escaped.
std::string named(std::string_view name);

// The files a command works on: its arguments, then the names read from each --from FILE
// ("-" is stdin), one a line or, with -0, NUL-separated. nullopt after a message when there is
// none (`missing` says so) or a list cannot be read.
std::optional<std::vector<std::string>> fileArguments(const Invocation& inv, const char* missing);

// The arguments a command needs: at least one, each with a GBK form.
bool haveArguments(const Invocation& inv, const char* missing);

// The tables made readable as at a first start (said why when not).
bool readable(const Invocation& inv);
// The tables made readable, then read; nullopt (said why) on a failure.
std::optional<std::vector<StoredRecord>> records(const Invocation& inv);
std::optional<std::vector<TagEntry>> tagTree(const Invocation& inv);

// Every file-tag record of the invocation's library, as scanFileTagsInParts visits a data
// folder's (mapFile as there); a server library's records come through its store in one part.
std::optional<std::vector<ScanPart>> scanRecordsInParts(
    const Invocation& inv, std::string* error,
    const std::function<void(const FileTagView&, ScanPart&)>& each, bool mapFile = true);

// A file argument: its absolute path, GBK form (when it is UTF-8 and has one) and fingerprint.
struct FileArg {
  std::string given;
  std::string path;
  std::optional<std::string> gbkPath;
  std::string fingerprint;
};

std::vector<FileArg> fingerprintArgs(const std::vector<std::string>& args);

// The regular files under the folders with their fingerprints; unreadable folders and files
// are named and clear *ok. storable: each file's GBK path is worked out too (for records).
std::vector<FoundFile> fingerprintFolders(const std::vector<std::string>& folders, bool* ok,
                                          bool storable = true);

// The commands.
int runStatus(const Invocation& inv);
int runTree(const Invocation& inv);
int runTags(const Invocation& inv);
int runTag(const Invocation& inv);
int runUntag(const Invocation& inv);
int runFiles(const Invocation& inv);
int runMissing(const Invocation& inv);
int runRepair(const Invocation& inv);
int runUntagged(const Invocation& inv);
int runDupes(const Invocation& inv);
int runInfo(const Invocation& inv);
int runExport(const Invocation& inv);
int runImport(const Invocation& inv);

}  // namespace mirovane::cli
