#include "thumbnails/qt/thumbnail_maker.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include <QBuffer>
#include <QFile>
#include <QImageIOHandler>
#include <QImageReader>
#include <QImageWriter>
#include <QSet>
#include <QTransform>

#include "thumbnails/jpeg_reduced.h"
#include "thumbnails/thumbnail_cache.h"

namespace mirovane::thumbnails {

namespace {

// A stored thumbnail larger than this on a side, or a file larger than this many bytes, is not
// what any program writes: it is not read.
constexpr int kMaxStoredSide = 4096;
constexpr off_t kMaxStoredBytes = 64 << 20;
// JPEG decodes faster at this quality (integer transform, plain upsampling); at thumbnail size
// the difference does not show.
constexpr int kDecodeQuality = 40;

// A JPEG larger than this is not read into memory for decoding.
constexpr qint64 kMaxJpegBytes = 512 << 20;

enum class Kind { Missing, Regular, Other };

// What path names, following a symbolic link, from lstat and stat alone: nothing is opened.
Kind kindOf(const std::string& path, struct stat& st) {
  if (::lstat(path.c_str(), &st) != 0)
    return Kind::Missing;
  if (S_ISLNK(st.st_mode) && ::stat(path.c_str(), &st) != 0)
    return Kind::Missing;
  return S_ISREG(st.st_mode) ? Kind::Regular : Kind::Other;
}

// Opens a regular file for reading into file. Opened without blocking and checked again on the
// open descriptor, so a file swapped for a FIFO in between neither blocks nor gets read.
bool openRegular(const std::string& path, QFile& file, struct stat& st) {
  if (kindOf(path, st) != Kind::Regular)
    return false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0)
    return false;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return false;
  }
  return true;
}

SourceState stateOf(const struct stat& st) {
  return {static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint64_t>(st.st_size)};
}

std::optional<std::string> textOf(const QImage& image, const char* key) {
  const QString value = image.text(QString::fromLatin1(key));
  if (value.isEmpty())
    return std::nullopt;
  return value.toStdString();
}

StoredKeys keysOf(const QImage& image) {
  return {textOf(image, kUriKey), textOf(image, kMTimeKey), textOf(image, kSizeKey)};
}

QImage fitted(const QImage& image, int edge) {
  if (image.width() <= edge && image.height() <= edge)
    return image;
  return image.scaled(edge, edge, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// A stored PNG of the cache with its keys; null when absent, unreadable or implausible.
QImage readStored(const std::string& path) {
  QFile file;
  struct stat st {};
  if (!openRegular(path, file, st) || st.st_size > kMaxStoredBytes)
    return {};
  QImageReader reader(&file, "png");
  const QSize size = reader.size();
  if (!size.isValid() || size.width() > kMaxStoredSide || size.height() > kMaxStoredSide)
    return {};
  return reader.read();
}

// A fresh thumbnail of the cache, the largest first; the fail record is not one.
QImage fromCache(const std::string& root, const std::string& uri, const SourceState& state,
                 int edge) {
  for (SizeFolder folder :
       {SizeFolder::Large, SizeFolder::XLarge, SizeFolder::XXLarge, SizeFolder::Normal}) {
    QImage stored = readStored(thumbnailPath(root, folder, uri));
    if (!stored.isNull() && isFresh(keysOf(stored), uri, state))
      return fitted(stored, edge);
  }
  return {};
}

bool failRecorded(const std::string& root, const std::string& uri, const SourceState& state) {
  const QImage record = readStored(failFolder(root) + "/" + thumbnailName(uri));
  return !record.isNull() && isFresh(keysOf(record), uri, state);
}

// Writes picture with the standard's keys as a PNG into folder, atomically, as 0600 in 0700
// folders. A cache that cannot be written is no error: the picture is shown all the same.
void store(const std::string& folder, const std::string& uri, const SourceState& state,
           const QImage& picture, QSize original) {
  if (!makePrivateFolders(folder))
    return;
  // Eight bits a channel with full alpha, as the cache's readers expect.
  QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  for (const auto& [key, value] : keysToWrite(uri, state))
    image.setText(QString::fromStdString(key), QString::fromStdString(value));
  if (original.isValid()) {
    image.setText(QStringLiteral("Thumb::Image::Width"), QString::number(original.width()));
    image.setText(QStringLiteral("Thumb::Image::Height"), QString::number(original.height()));
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  if (writer.write(image))
    writeAtomically(folder, thumbnailName(uri), std::string_view(bytes.constData(), bytes.size()));
}

Thumbnail failed(const std::optional<std::string>& root, const std::string& uri,
                 const SourceState& state) {
  if (root) {
    QImage mark(1, 1, QImage::Format_ARGB32);
    mark.fill(Qt::transparent);
    store(failFolder(*root), uri, state, mark, QSize());
  }
  return {Outcome::Failed, {}};
}

// True when the name ends in a suffix of an image format the toolkit reads: such a file is
// meant to be an image, and failing to read it is worth recording.
bool namedAsImage(const std::string& path) {
  static const QSet<QByteArray> suffixes = [] {
    const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    return QSet<QByteArray>(formats.begin(), formats.end());
  }();
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return false;
  return suffixes.contains(QByteArray::fromStdString(path.substr(dot + 1)).toLower());
}

// The picture turned as its file says (the camera's orientation), as the toolkit would.
QImage oriented(QImage image, QImageIOHandler::Transformations turn) {
  image = std::move(image).mirrored(turn.testFlag(QImageIOHandler::TransformationMirror),
                                    turn.testFlag(QImageIOHandler::TransformationFlip));
  if (turn.testFlag(QImageIOHandler::TransformationRotate90))
    image = image.transformed(QTransform().rotate(90));
  return image;
}

enum class JpegRead { Done, Failed, UseToolkit };

// Reads a JPEG with the decoder that scales while decoding and tells a cut-short file.
JpegRead readJpeg(QFile& file, QImageIOHandler::Transformations turn, const Limits& limits,
                  QImage& image) {
  if (file.size() > kMaxJpegBytes || !file.seek(0))
    return JpegRead::Failed;
  const QByteArray bytes = file.read(file.size());
  ReducedJpeg jpeg;
  const JpegLimits jpegLimits{std::max(limits.edge, edgeOf(SizeFolder::Large)),
                              limits.maxReducedDecodePixels};
  switch (decodeJpegReduced(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                            static_cast<std::size_t>(bytes.size()), jpegLimits, jpeg)) {
    case JpegResult::Decoded:
      break;
    case JpegResult::Unsupported:
      return file.seek(0) ? JpegRead::UseToolkit : JpegRead::Failed;
    default:
      return JpegRead::Failed;
  }
  const QImage view(jpeg.pixels.data(), jpeg.width, jpeg.height, jpeg.width * 4,
                    QImage::Format_RGB32);
  // The view borrows the decoder's pixels; what leaves here must own its own.
  QImage picture = fitted(view, limits.edge);
  if (picture.constBits() == view.constBits())
    picture = view.copy();
  image = oriented(std::move(picture), turn);
  return JpegRead::Done;
}

}  // namespace

Thumbnail thumbnailOf(const std::string& fsPath, const std::optional<std::string>& cacheRoot,
                      const Limits& limits, std::function<void()>* deferredStore) {
  if (fsPath.empty() || fsPath.front() != '/')
    return {};
  // Never a thumbnail of the cache's own files, and nothing stored for them.
  const std::optional<std::string> root =
      cacheRoot && !isInside(*cacheRoot, fsPath) ? cacheRoot : std::nullopt;
  const std::string uri = fileUri(fsPath);

  QFile file;
  struct stat st {};
  if (!openRegular(fsPath, file, st)) {
    // A FIFO, device or folder is never opened. One named as an image is recorded as failed,
    // like any image that cannot be read; a file that cannot be read leaves the cache alone.
    if (kindOf(fsPath, st) == Kind::Other && !S_ISDIR(st.st_mode) && namedAsImage(fsPath))
      return failed(root, uri, stateOf(st));
    return {};
  }
  const SourceState state = stateOf(st);
  if (root) {
    if (QImage cached = fromCache(*root, uri, state, limits.edge); !cached.isNull())
      return {Outcome::FromCache, cached};
    if (failRecorded(*root, uri, state))
      return {Outcome::Failed, {}};
  }

  // The content says what the file is, whatever its name.
  QImageReader reader(&file);
  reader.setDecideFormatFromContent(true);
  if (reader.format().isEmpty())
    return namedAsImage(fsPath) ? failed(root, uri, state) : Thumbnail{Outcome::NotImage, {}};
  const QSize size = reader.size();
  if (!size.isValid() || size.isEmpty())
    return failed(root, uri, state);
  const bool reduced = reader.supportsOption(QImageIOHandler::ScaledSize);
  const qint64 pixels = qint64(size.width()) * size.height();
  if (pixels > (reduced ? limits.maxReducedDecodePixels : limits.maxFullDecodePixels))
    return failed(root, uri, state);

  QImage image;
  const bool isJpeg = reader.format() == "jpeg";
  const JpegRead jpeg =
      isJpeg ? readJpeg(file, reader.transformation(), limits, image) : JpegRead::UseToolkit;
  if (jpeg == JpegRead::Failed)
    return failed(root, uri, state);
  if (jpeg == JpegRead::UseToolkit) {
    // After the JPEG decoder, the file is read again from its start.
    std::optional<QImageReader> again;
    if (isJpeg)
      again.emplace(&file, reader.format());
    QImageReader& toolkit = again ? *again : reader;
    const int edge = std::max({limits.edge, edgeOf(SizeFolder::Large)});
    if (size.width() > edge || size.height() > edge)
      toolkit.setScaledSize(size.scaled(edge, edge, Qt::KeepAspectRatio).expandedTo(QSize(1, 1)));
    toolkit.setQuality(kDecodeQuality);
    toolkit.setAutoTransform(true);
    image = toolkit.read();
    if (image.isNull())
      return failed(root, uri, state);
  }

  if (root) {
    auto write = [root = *root, uri, state, image, size] {
      for (SizeFolder folder : {SizeFolder::Large, SizeFolder::Normal})
        store(root + "/" + nameOf(folder), uri, state, fitted(image, edgeOf(folder)), size);
    };
    if (deferredStore != nullptr)
      *deferredStore = std::move(write);
    else
      write();
  }
  return {Outcome::Made, fitted(image, limits.edge)};
}

}  // namespace mirovane::thumbnails
