// The desktop's shared thumbnail cache, the parts that need no image code: where the cache lies,
// the file URI of a path and the name its thumbnails bear, the folders by thumbnail size, when a
// stored thumbnail still belongs to its file, and writing into the cache privately (0700
// folders, 0600 files) and atomically (a temporary file renamed into place).
// Pure functions are thread-safe; the file functions touch only the paths they are given, so
// separate threads may call them for separate files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace mirovane::thumbnails {

// The size folders of the cache; a thumbnail in each fits a square of edgeOf() pixels.
enum class SizeFolder { Normal, Large, XLarge, XXLarge };
int edgeOf(SizeFolder folder);
const char* nameOf(SizeFolder folder);

// $XDG_CACHE_HOME/thumbnails, or $HOME/.cache/thumbnails when XDG_CACHE_HOME is unset, empty or
// not absolute; nullopt when HOME gives no absolute folder either.
std::optional<std::string> cacheRootFrom(const char* xdgCacheHome, const char* home);
// The same from this process's environment.
std::optional<std::string> cacheRoot();

// The file URI of a path: "file://" and the path made lexically normal (no ".", "..", doubled
// or trailing "/"), each byte outside RFC 3986's unreserved characters, "/" and the sub-delims
// and ":" "@" that may stand in a path (except ";", which shared caches escape) written as %XX
// with upper-case hexadecimal digits. Bytes of non-ASCII names are escaped one by one, as they
// are on disk. REQUIRES: absolutePath starts with "/".
std::string fileUri(std::string_view absolutePath);

// The file name of every thumbnail of the file with this URI: MD5 of the URI's bytes as 32
// lower-case hexadecimal digits, then ".png".
std::string thumbnailName(std::string_view uri);

// root/<size folder>/<thumbnailName(uri)>.
std::string thumbnailPath(std::string_view root, SizeFolder folder, std::string_view uri);
// Where this program records that it could not make a file's thumbnail:
// root/fail/mirovane-<version>.
std::string failFolder(std::string_view root);

// True when absolutePath lies inside root: thumbnails are never made of the cache's own files.
bool isInside(std::string_view root, std::string_view absolutePath);

// What a file is now, as far as its thumbnails care.
struct SourceState {
  std::int64_t mtimeSeconds = 0;
  std::uint64_t size = 0;
};

// The text keys a stored thumbnail (or fail record) carries; absent ones are nullopt.
struct StoredKeys {
  std::optional<std::string> uri;    // Thumb::URI
  std::optional<std::string> mtime;  // Thumb::MTime
  std::optional<std::string> size;   // Thumb::Size
};

inline constexpr const char* kUriKey = "Thumb::URI";
inline constexpr const char* kMTimeKey = "Thumb::MTime";
inline constexpr const char* kSizeKey = "Thumb::Size";
inline constexpr const char* kSoftwareKey = "Software";

// True when a stored thumbnail still shows the file: Thumb::MTime is present and is the file's
// modification time in decimal seconds; Thumb::Size, when present, is its size in bytes;
// Thumb::URI, when present, is uri. Anything else (a missing MTime, a changed file, a number
// written otherwise) means the thumbnail must be made again.
bool isFresh(const StoredKeys& keys, std::string_view uri, const SourceState& state);

// The keys written with every thumbnail and fail record this program makes, in order:
// Thumb::URI, Thumb::MTime, Thumb::Size, Software.
std::vector<std::pair<std::string, std::string>> keysToWrite(std::string_view uri,
                                                             const SourceState& state);

enum class WriteResult { Written, NoFolder, Failed };

// Makes folder and every missing folder on the way to it with mode 0700; folders that exist keep
// their modes. True when folder exists as a folder afterwards. REQUIRES: folder is absolute.
bool makePrivateFolders(const std::string& folder);

// Writes bytes as folder/name: into a new 0600 temporary file in folder, then renamed over
// name, so a reader sees the old file or the whole new one, never a part. The temporary file
// is removed on any failure. REQUIRES: folder exists (makePrivateFolders).
WriteResult writeAtomically(const std::string& folder, const std::string& name,
                            std::string_view bytes);

}  // namespace mirovane::thumbnails
