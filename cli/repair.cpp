#include "cli/repair.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <unordered_map>
#include <unordered_set>

#include "cli/fingerprints.h"
#include "cli/paths.h"
#include "tagging/local_path.h"
#include "text/gbk.h"

namespace mirovane::cli {

std::vector<std::string> regularFilesUnder(const std::vector<std::string>& folders,
                                           std::vector<std::string>* unreadable) {
  namespace fs = std::filesystem;
  std::vector<std::string> files;
  // Folders still to read; a folder that cannot be read is named and the walk goes on.
  std::vector<fs::path> pending;
  for (const std::string& folder : folders) {
    // Entries below an absolute, normal folder are absolute and normal themselves.
    pending.emplace_back(absolutePath(folder));
  }
  while (!pending.empty()) {
    const fs::path folder = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code typeError;
      const fs::file_type type = it->symlink_status(typeError).type();
      if (type == fs::file_type::regular)
        files.push_back(it->path().string());
      else if (type == fs::file_type::directory)
        pending.push_back(it->path());
    }
    if (ec && unreadable)
      unreadable->push_back(folder.string());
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

// How many leading folders two absolute paths share.
std::size_t sharedFolders(std::string_view a, std::string_view b) {
  std::size_t shared = 0;
  const std::size_t aFolder = a.rfind('/');
  const std::size_t bFolder = b.rfind('/');
  a = a.substr(0, aFolder == std::string_view::npos ? 0 : aFolder + 1);
  b = b.substr(0, bFolder == std::string_view::npos ? 0 : bFolder + 1);
  for (std::size_t i = 0; i < a.size() && i < b.size() && a[i] == b[i]; ++i) {
    if (a[i] == '/')
      ++shared;
  }
  return shared;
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
    std::size_t bestShared = 0;
    bool tie = false;
    std::vector<std::string> candidates;
    for (const FoundFile* file : files) {
      candidates.push_back(file->path);
      const std::size_t shared = sharedFolders(oldPath, file->path);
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
