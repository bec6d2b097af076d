/*
 * Works out where a file's thumbnail lives in the shared cache, decides whether a stored one still
 * matches its source, and writes new ones into place. The path of the source becomes a file URI,
 * the MD5 digest of that URI becomes the PNG's name, and the name is joined to a size or fail
 * folder under the cache root. Freshness rests on the text keys stored in the picture, compared
 * with the source's current time and size. Before a write, makePrivateFolders must have made the
 * folder, since writeAtomically creates none. No state is shared between calls.
 */
#include "thumbnails/thumbnail_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <filesystem>

#include "fileid/md5_digest.h"

namespace mirovane::thumbnails {

namespace {

// Takes null, so a getenv result can be passed straight in; an unset and an empty variable both
// give false.
bool isAbsolute(const char* path) {
  return path != nullptr && path[0] == '/';
}

// Characters that stand for themselves in a path of a file URI: RFC 3986's unreserved ones,
// "/", and the sub-delims, ":" and "@" a path segment may hold, less ";" (escaped by the
// desktops whose thumbnails we share, so the names agree).
bool standsForItself(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
    return true;
  switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':  // unreserved
    case '/':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '=':
    case ':':
    case '@':
      return true;
    default:
      return false;
  }
}

std::string joined(std::string_view a, std::string_view b) {
  std::string path(a);
  if (path.empty() || path.back() != '/')
    path += '/';
  path += b;
  return path;
}

}  // namespace

int edgeOf(SizeFolder folder) {
  switch (folder) {
    case SizeFolder::Normal:
      return 128;
    case SizeFolder::Large:
      return 256;
    case SizeFolder::XLarge:
      return 512;
    case SizeFolder::XXLarge:
      return 1024;
  }
  return 0;
}

const char* nameOf(SizeFolder folder) {
  switch (folder) {
    case SizeFolder::Normal:
      return "normal";
    case SizeFolder::Large:
      return "large";
    case SizeFolder::XLarge:
      return "x-large";
    case SizeFolder::XXLarge:
      return "xx-large";
  }
  return "";
}

std::optional<std::string> cacheRootFrom(const char* xdgCacheHome, const char* home) {
  // A relative XDG_CACHE_HOME is invalid and must be ignored, as an unset one.
  if (isAbsolute(xdgCacheHome))
    return joined(xdgCacheHome, "thumbnails");
  if (isAbsolute(home))
    return joined(joined(home, ".cache"), "thumbnails");
  return std::nullopt;
}

std::optional<std::string> cacheRoot() {
  return cacheRootFrom(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
}

std::string fileUri(std::string_view absolutePath) {
  std::string normal = std::filesystem::path(absolutePath).lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/')
    normal.pop_back();
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "file://";
  uri.reserve(uri.size() + normal.size() * 3);
  for (const char ch : normal) {
    // Plain char may be signed: byte 0xE9 would then be negative and index outside kHex. As
    // unsigned it gives "%E9".
    const auto c = static_cast<unsigned char>(ch);
    if (standsForItself(c)) {
      uri += ch;
    } else {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0x0F];
    }
  }
  return uri;
}

// The name depends on every byte of the URI, so a change in the escaping would orphan the
// thumbnails already stored.
std::string thumbnailName(std::string_view uri) {
  fileid::Md5Digest digest;
  digest.begin();
  digest.addText(uri);
  digest.finish();
  return digest.resultText() + ".png";
}

std::string thumbnailPath(std::string_view root, SizeFolder folder, std::string_view uri) {
  return joined(joined(root, nameOf(folder)), thumbnailName(uri));
}

std::string failFolder(std::string_view root) {
  // With the version in the folder name, a fail record counts only for the version that wrote it;
  // another version tries the file again.
  return joined(joined(root, "fail"), "mirovane-" MIROVANE_VERSION_TEXT);
}

bool isInside(std::string_view root, std::string_view absolutePath) {
  namespace fs = std::filesystem;
  const fs::path base = fs::path(root).lexically_normal();
  // Compared by whole path components: for root "/c/thumbnails", "/c/thumbnails2/x" gives
  // "../thumbnails2/x" and is outside. The root itself gives "." and counts as inside.
  const fs::path rel = fs::path(absolutePath).lexically_normal().lexically_relative(base);
  return !rel.empty() && *rel.begin() != "..";
}

bool isFresh(const StoredKeys& keys, std::string_view uri, const SourceState& state) {
  // The whole text must be a number of the value's own type, so "12abc" and "12.5" fail, as does
  // "-1" for the unsigned size.
  auto isNumber = [](const std::optional<std::string>& text, auto value) {
    if (!text || text->empty())
      return false;
    decltype(value) parsed{};
    const char* end = text->data() + text->size();
    const auto [at, error] = std::from_chars(text->data(), end, parsed);
    return error == std::errc() && at == end && parsed == value;
  };
  // The time is required, whereas size and URI are compared only when the thumbnail carries them.
  if (!isNumber(keys.mtime, state.mtimeSeconds))
    return false;
  if (keys.size && !isNumber(keys.size, state.size))
    return false;
  return !keys.uri || *keys.uri == uri;
}

std::vector<std::pair<std::string, std::string>> keysToWrite(std::string_view uri,
                                                             const SourceState& state) {
  return {{kUriKey, std::string(uri)},
          {kMTimeKey, std::to_string(state.mtimeSeconds)},
          {kSizeKey, std::to_string(state.size)},
          {kSoftwareKey, "Mirovane " MIROVANE_VERSION_TEXT}};
}

bool makePrivateFolders(const std::string& folder) {
  namespace fs = std::filesystem;
  std::vector<fs::path> missing;
  // Climbs to the nearest existing folder, collecting the missing ones deepest first; the loop
  // below therefore runs in reverse to make parents before children.
  for (fs::path at = fs::path(folder).lexically_normal(); !at.empty(); at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode))
        return false;
      break;
    }
    missing.push_back(at);
    // The root is its own parent, so without this stop a failing stat there would loop forever.
    if (at == at.parent_path())
      break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Another program may make the same folder at the same time: that is as good.
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      return false;
  }
  // EEXIST may also mean a plain file has the name, so the result is checked once more.
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

WriteResult writeAtomically(const std::string& folder, const std::string& name,
                            std::string_view bytes) {
  // The temporary file sits in the target folder so that rename stays on one filesystem and
  // replaces the old file in one step.
  std::string temp = joined(folder, "." + name + ".XXXXXX");
  // mkstemp makes the file 0600 and fails rather than open something already there.
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0)
    return errno == ENOENT || errno == ENOTDIR ? WriteResult::NoFolder : WriteResult::Failed;
  bool ok = ::fchmod(fd, 0600) == 0;
  // A write may take only part of the bytes, so it continues from done; a return of 0 counts as
  // failure rather than looping.
  for (std::size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    ok = n > 0;
    if (ok)
      done += static_cast<std::size_t>(n);
  }
  // close comes first in the condition so that the descriptor is released even after a failed
  // write.
  ok = ::close(fd) == 0 && ok;
  if (ok && ::rename(temp.c_str(), joined(folder, name).c_str()) == 0)
    return WriteResult::Written;
  ::unlink(temp.c_str());
  return WriteResult::Failed;
}

}  // namespace mirovane::thumbnails
