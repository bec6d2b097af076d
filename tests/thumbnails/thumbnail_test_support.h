// Files for the thumbnail tests: pictures of one colour, a cache written as another program
// (the "desktop") would write it, and hostile files made cheaply. Test-only; not thread-safe.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>

#include <QColor>
#include <QImage>
#include <QSize>

#include "tests/support/temp_dir.h"
#include "thumbnails/thumbnail_cache.h"

namespace mirovane::thumbnails::testing {

// Points HOME and XDG_CACHE_HOME into dir (the real ones are never touched) and gives the cache.
std::string useCacheIn(const mirovane::testing::TempDir& dir);

// Writes a picture of one colour; format as QImage::save takes it ("JPEG", "PNG", ...).
bool writePicture(const std::string& path, QSize size, QColor colour, const char* format);

// A PNG whose header claims width x height, with no picture data: costs a few bytes.
bool writePngHeaderOnly(const std::string& path, quint32 width, quint32 height);

struct stat statOf(const std::string& path);
SourceState stateOf(const std::string& path);

// The thumbnail stored for path in folder; null when there is none.
QImage storedFor(const std::string& root, SizeFolder folder, const std::string& path);
// Writes a thumbnail of path into the cache as another program would: 0600, with the keys
// given (nullopt leaves a key out).
bool writeForeignThumbnail(const std::string& file, const QImage& picture,
                           const std::optional<std::string>& uri,
                           const std::optional<std::string>& mtime,
                           const std::optional<std::string>& size);

// True when the colour at the picture's centre is within tolerance of colour in each channel.
bool centreIs(const QImage& picture, QColor colour, int tolerance = 24);

// Moves the file's modification time by seconds.
bool shiftMTime(const std::string& path, int seconds);

mode_t modeOf(const std::string& path);

}  // namespace mirovane::thumbnails::testing
