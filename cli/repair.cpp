#include "cli/repair.h"

#include <sys/stat.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "cli/fingerprints.h"
#include "cli/paths.h"
#include "tagging/local_path.h"
#include "text/gbk.h"

namespace mirovane::cli {

std::vector<std::string> regularFilesUnder(const std::vector<std::string>& folders,
                                           std::vector<std::string>* unreadable) {
  std::vector<std::string> files;
  // Folders still to read; a folder that cannot be read is named and the walk goes on.
  std::vector<std::string> pending;
  for (const std::string& folder : folders) {
    // Entries below an absolute, normal folder are absolute and normal themselves.
    pending.push_back(absolutePath(folder));
  }
  while (!pending.empty()) {
    const std::string folder = std::move(pending.back());
    pending.pop_back();
    const FolderListing listing = listFolder(
        folder, [&](std::string&& path) { files.push_back(std::move(path)); },
        [&](std::string&& path) { pending.push_back(std::move(path)); });
    if (listing != FolderListing::Whole && unreadable)
      unreadable->push_back(folder);
  }
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

std::optional<MissingReason> goneReason(std::string_view gbkPath) {
  std::optional<std::string> path = text::gbkToUtf8(gbkPath);
  struct stat st {};
  // A path of another system (D:\照片\a.jpg) is never looked up: relative to here it could
  // name some other file.
  if (!path || !tagging::isPathOfThisSystem(gbkPath) || ::stat(path->c_str(), &st) != 0 ||
      !S_ISREG(st.st_mode))
    return MissingReason::Gone;
  return std::nullopt;
}

namespace {

// How near a found file lies to a record's old path: first how many trailing path parts the
// two share (the name, then the folders above it: a moved folder keeps its inner layout), then
// how many leading folders.
std::pair<std::size_t, std::size_t> nearness(std::string_view a, std::string_view b) {
  std::size_t trailing = 0;
  for (std::size_t i = a.size(), j = b.size(); i > 0 && j > 0 && a[i - 1] == b[j - 1]; --i, --j) {
    if (a[i - 1] == '/')
      ++trailing;
  }
  std::size_t leading = 0;
  for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i) {
    if (a[i] == '/')
      ++leading;
  }
  return {trailing, leading};
}

}  // namespace

std::vector<Relocation> matchMissing(const std::vector<MissingRecord>& missing,
                                     const std::vector<FoundFile>& found,
                                     const std::vector<std::string>& liveGbkPaths,
                                     std::vector<MissingRecord>* unplaced,
                                     std::vector<Relocation>* undecided) {
  const std::unordered_set<std::string> live(liveGbkPaths.begin(), liveGbkPaths.end());
  std::unordered_map<std::string, std::vector<const FoundFile*>> byPrint;
  for (const FoundFile& file : found) {
    if (file.fingerprint.empty() || file.gbkPath.empty() || live.count(file.gbkPath))
      continue;
    byPrint[file.fingerprint].push_back(&file);
  }
  std::vector<Relocation> moves;
  for (const MissingRecord& record : missing) {
    auto it = byPrint.find(record.record.hash);
    if (it == byPrint.end()) {
      if (unplaced)
        unplaced->push_back(record);
      continue;
    }
    const std::vector<const FoundFile*>& files = it->second;
    if (files.size() == 1) {
      moves.push_back({record, files[0]->path, files[0]->gbkPath, {}});
      continue;
    }
    const std::string oldPath = text::gbkToUtf8(record.record.gbkPath).value_or(std::string());
    const FoundFile* best = nullptr;
    std::pair<std::size_t, std::size_t> bestShared{0, 0};
    bool tie = false;
    std::vector<std::string> candidates;
    for (const FoundFile* file : files) {
      candidates.push_back(file->path);
      const auto shared = nearness(oldPath, file->path);
      if (!best || shared > bestShared) {
        best = file;
        bestShared = shared;
        tie = false;
      } else if (shared == bestShared) {
        tie = true;
      }
    }
    if (tie) {
      if (undecided)
        undecided->push_back({record, {}, {}, std::move(candidates)});
      continue;
    }
    moves.push_back({record, best->path, best->gbkPath, std::move(candidates)});
  }
  return moves;
}

}  // namespace mirovane::cli
