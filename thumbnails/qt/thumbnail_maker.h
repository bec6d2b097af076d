// The thumbnail of one file, taken from the desktop's shared cache when a fresh one is there,
// else made from the image (read at reduced size where its format allows) and stored in the
// cache for every program that shares it; a file that cannot be made into one is recorded as
// such, so it is not tried again until it changes. Never opens anything but a regular file,
// and refuses images too large to decode safely. Runs in the calling thread and may take long:
// call it off the user-interface thread. Re-entrant: separate threads may call it at once.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QImage>

namespace mirovane::thumbnails {

enum class Outcome {
  FromCache,     // a fresh thumbnail of the cache (ours or another program's)
  Made,          // made now (and stored, when there is a cache)
  Failed,        // an image that cannot be shown, now or recorded earlier: a fail record
  NotImage,      // a regular file that is no image and has no thumbnail in the cache
  NotAvailable,  // missing, unreadable, not a regular file, or not an absolute path
};

struct Thumbnail {
  Outcome outcome = Outcome::NotAvailable;
  QImage image;  // null unless FromCache or Made; fits a square of Limits::edge
};

struct Limits {
  // The longest side of the picture returned.
  int edge = 256;
  // Images decoded at full size are refused above this many pixels: a full decode holds four
  // bytes a pixel, and this keeps it within the toolkit's own allocation limit.
  qint64 maxFullDecodePixels = 64'000'000;
  // Images whose format decodes at reduced size (JPEG: 1/2, 1/4, 1/8) may be this large.
  qint64 maxReducedDecodePixels = 150'000'000;
};

// The thumbnail of the file at fsPath (bytes as on disk). With cacheRoot (cacheRoot() of
// thumbnail_cache.h) fresh thumbnails there are used and new ones and fail records written
// there; without, the picture is made each time and nothing is written. With deferredStore,
// writing a newly made thumbnail is left to the function put there (nothing is put when there
// is nothing to write), so the picture can be shown first; call it from any thread.
Thumbnail thumbnailOf(const std::string& fsPath, const std::optional<std::string>& cacheRoot,
                      const Limits& limits = {}, std::function<void()>* deferredStore = nullptr);

}  // namespace mirovane::thumbnails
