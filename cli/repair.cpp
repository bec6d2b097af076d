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

std::vector<MissingRecord> findMissing(const std::vector<StoredRecord>& records,
                                       std::vector<std::string>* liveGbkPaths) {
  // Only paths that name a regular file need a fingerprint.
  std::vector<std::string> toCheck;
  std::vector<std::size_t> checkedRecord;
  std::vector<MissingRecord> missing;
  std::vector<bool> gone(records.size(), false);
  for (std::size_t i = 0; i < records.size(); ++i) {
    std::optional<std::string> path = text::gbkToUtf8(records[i].gbkPath);
    struct stat st {};
    // A path of another system (D:\照片\a.jpg) is never looked up: relative to here it could
    // name some other file.
    if (!path || !tagging::isPathOfThisSystem(records[i].gbkPath) ||
        ::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
      gone[i] = true;
      continue;
    }
    toCheck.push_back(*path);
    checkedRecord.push_back(i);
  }
  const std::vector<std::string> prints = fingerprintMany(toCheck);
  std::vector<bool> changed(records.size(), false);
  for (std::size_t k = 0; k < prints.size(); ++k) {
    const StoredRecord& record = records[checkedRecord[k]];
    if (prints[k].empty() || prints[k] != record.hash)
      changed[checkedRecord[k]] = true;
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (gone[i])
      missing.push_back({records[i], MissingReason::Gone});
    else if (changed[i])
      missing.push_back({records[i], MissingReason::Changed});
    else if (liveGbkPaths)
      liveGbkPaths->push_back(records[i].gbkPath);
  }
  return missing;
}

std::vector<Relocation> matchMissing(const std::vector<MissingRecord>& missing,
                                     const std::vector<FoundFile>& found,
                                     const std::vector<std::string>& liveGbkPaths,
                                     std::vector<MissingRecord>* unplaced) {
  const std::unordered_set<std::string> live(liveGbkPaths.begin(), liveGbkPaths.end());
  // The first usable file per fingerprint.
  std::unordered_map<std::string, const FoundFile*> firstByPrint;
  for (const FoundFile& file : found) {
    if (file.fingerprint.empty() || file.gbkPath.empty() || live.count(file.gbkPath))
      continue;
    firstByPrint.emplace(file.fingerprint, &file);
  }
  std::vector<Relocation> moves;
  for (const MissingRecord& record : missing) {
    auto it = firstByPrint.find(record.record.hash);
    if (it == firstByPrint.end()) {
      if (unplaced)
        unplaced->push_back(record);
      continue;
    }
    moves.push_back({record, it->second->path, it->second->gbkPath});
  }
  return moves;
}

}  // namespace mirovane::cli
