// Finding where tagged files went: the regular files under folders, the records whose 路径 no
// longer names their content, and the matching of those records to found files by fingerprint.
// Pure functions over their arguments except where they read the file system; thread-compatible.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mirovane::cli {

// Every regular file under the folders (UTF-8 paths; symbolic links are not followed and not
// listed), sorted by path bytes, each once. Folders that cannot be read are named in
// *unreadable (when given) and skipped.
std::vector<std::string> regularFilesUnder(const std::vector<std::string>& folders,
                                           std::vector<std::string>* unreadable = nullptr);

// A file-tag record at its 0-based position in table order.
struct StoredRecord {
  std::int64_t position = 0;
  std::string hash;     // GBK as stored (hex digits when written by this program)
  std::string gbkPath;  // 路径 as stored
  std::string tags;     // 标签 as stored
};

enum class MissingReason {
  Gone,     // 路径 names no regular file (or has no file-system form)
  Changed,  // the file there has another fingerprint
};

struct MissingRecord {
  StoredRecord record;
  MissingReason reason = MissingReason::Gone;
};

// Why a record is missing, or nullopt when its 路径 names a regular file that may still hold
// its content (the fingerprint decides). Reads the file system only.
std::optional<MissingReason> goneReason(std::string_view gbkPath);

// A found file: its path (UTF-8 and, when it has one that fits 路径, GBK) and fingerprint.
struct FoundFile {
  std::string path;
  std::string gbkPath;      // empty when the path has no GBK form or does not fit 路径
  std::string fingerprint;  // "" when the file could not be read
};

struct Relocation {
  MissingRecord missing;
  std::string newPath;     // UTF-8
  std::string newGbkPath;  // the value for 路径
  // Every usable file with the record's content when there were several (UTF-8), the chosen
  // one among them.
  std::vector<std::string> candidates;
};

// Matches missing records to found files: a missing record whose hash equals the fingerprint
// of a usable found file is given that file. A found file is usable when it was read, has a
// GBK path that fits 路径, and is not the 路径 of a record in liveGbkPaths (that file is
// already accounted for). Where several usable files have the content, the nearest to the
// record's old 路径 is taken: the one sharing the most trailing path parts with it (its name,
// then the folders above), then the most leading folders; when the nearest are equally near,
// none is, and the record goes to *undecided with its candidates.
// Several records with one hash may get the same file. Records without any file go to
// *unplaced (when given). The results are in the order of `missing`.
std::vector<Relocation> matchMissing(const std::vector<MissingRecord>& missing,
                                     const std::vector<FoundFile>& found,
                                     const std::vector<std::string>& liveGbkPaths,
                                     std::vector<MissingRecord>* unplaced = nullptr,
                                     std::vector<Relocation>* undecided = nullptr);

}  // namespace mirovane::cli
