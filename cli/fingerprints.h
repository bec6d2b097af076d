// Fingerprints of many files for the command-line tool, with a progress line on stderr while
// they are computed when stderr is a terminal; and the walk of folders that fingerprints each
// regular file as it is found. Thread-safe.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace mirovane::cli {

// The fingerprint of every path (file-system paths), in the same order; "" for a file that
// cannot be read. All cores are used.
std::vector<std::string> fingerprintMany(const std::vector<std::string>& paths,
                                         bool showProgress = false);

enum class FolderListing {
  Whole,     // every entry was read
  Unopened,  // the folder could not be opened: nothing was listed
  Cut,       // reading the folder failed part way
};

// Lists one folder: the full path of each regular file goes to onFile, of each sub-folder to
// onFolder; symbolic links and other entries are left out. folder is absolute and normal, so
// the paths given are too.
FolderListing listFolder(const std::string& folder,
                         const std::function<void(std::string&& path)>& onFile,
                         const std::function<void(std::string&& path)>& onFolder);

// A regular file found under the folders walked, with its fingerprint. Both texts are held by
// the FolderWalk it came in.
struct WalkedFile {
  std::string_view path;         // UTF-8, absolute
  std::string_view fingerprint;  // "" when the file could not be read
};

// Bytes kept in a few large blocks rather than one allocation each, for the many short texts
// of a walk. Views of kept bytes stay valid while the store lives, moves included.
class TextStore {
 public:
  std::string_view keep(std::string_view text);

 private:
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 18;
  std::vector<std::unique_ptr<char[]>> m_blocks;
  std::size_t m_used = 0;  // of the last block
  std::size_t m_size = 0;  // of the last block
};

struct FolderWalk {
  // Every regular file under the folders (symbolic links are neither followed nor listed),
  // sorted by path bytes, each once.
  std::vector<WalkedFile> files;
  // The folders that could not be read (to their end), sorted.
  std::vector<std::string> unreadableFolders;
  // Holds the files' texts.
  std::vector<TextStore> texts;
};

// Walks the folders and fingerprints the files as the walk finds them, on one worker per core;
// the workers list folders and fingerprint files alike, so that no list of all files is waited
// for. Each fingerprint is the one fingerprintMany gives.
FolderWalk fingerprintFilesUnder(const std::vector<std::string>& folders,
                                 bool showProgress = false);

}  // namespace mirovane::cli
