/*
 * Builds the fixtures for the thumbnail tests and reads back what the cache holds. useCacheIn
 * comes first, because it redirects the process environment and returns the root that the other
 * helpers take as an argument. Sources are written by writePicture or writePngHeaderOnly, and
 * cache entries by writeForeignThumbnail. stateOf supplies the times and sizes that those entries
 * are matched against. storedFor, centreIs and modeOf then inspect the result.
 */
#include "tests/thumbnails/thumbnail_test_support.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include <QFile>

namespace mirovane::thumbnails::testing {

namespace {

// Bitwise CRC-32 in the reflected form PNG uses. Subtracting the low bit from zero gives a mask of
// all ones or all zeros, so the polynomial is applied only when a 1 is shifted out.
quint32 crc32(const QByteArray& bytes) {
  quint32 crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    crc ^= static_cast<quint8>(byte);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void appendBigEndian(QByteArray& bytes, quint32 value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    bytes.append(static_cast<char>((value >> shift) & 0xFF));
}

void appendChunk(QByteArray& png, const char* type, const QByteArray& data) {
  appendBigEndian(png, static_cast<quint32>(data.size()));
  // The length field counts the data alone, while the checksum covers type and data. The 13 bytes
  // of IHDR give the length 00 00 00 0D.
  const QByteArray typed = QByteArray(type) + data;
  png += typed;
  appendBigEndian(png, crc32(typed));
}

}  // namespace

std::string useCacheIn(const mirovane::testing::TempDir& dir) {
  std::filesystem::create_directories(dir.file("home"));
  ::setenv("HOME", dir.file("home").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", dir.file("cache").c_str(), 1);
  // Both variables must be set before cacheRoot() is asked. Only home is created here, so a test
  // can check that the cache folder was never made.
  return *cacheRoot();
}

bool writePicture(const std::string& path, QSize size, QColor colour, const char* format) {
  QImage image(size, QImage::Format_RGB32);
  image.fill(colour);
  return image.save(QString::fromStdString(path), format, 90);
}

bool writePngHeaderOnly(const std::string& path, quint32 width, quint32 height) {
  QByteArray png("\x89PNG\r\n\x1a\n", 8);
  QByteArray header;
  appendBigEndian(header, width);
  appendBigEndian(header, height);
  // The explicit length matters: without it the array would end at the first zero byte.
  header.append("\x08\x06\x00\x00\x00", 5);  // 8 bits, RGBA, no interlace
  appendChunk(png, "IHDR", header);
  appendChunk(png, "IDAT", QByteArray("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
  appendChunk(png, "IEND", QByteArray());
  QFile file(QString::fromStdString(path));
  return file.open(QIODevice::WriteOnly) && file.write(png) == png.size();
}

struct stat statOf(const std::string& path) {
  // Zeroed first, so a failed lstat yields mode, size and time 0. A symbolic link is described
  // itself, not its target.
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

SourceState stateOf(const std::string& path) {
  const struct stat st = statOf(path);
  return {static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint64_t>(st.st_size)};
}

QImage storedFor(const std::string& root, SizeFolder folder, const std::string& path) {
  const QString file = QString::fromStdString(thumbnailPath(root, folder, fileUri(path)));
  return QFile::exists(file) ? QImage(file, "PNG") : QImage();
}

bool writeForeignThumbnail(const std::string& file, const QImage& picture,
                           const std::optional<std::string>& uri,
                           const std::optional<std::string>& mtime,
                           const std::optional<std::string>& size) {
  QImage image = picture.convertToFormat(QImage::Format_ARGB32);
  if (uri)
    image.setText(kUriKey, QString::fromStdString(*uri));
  if (mtime)
    image.setText(kMTimeKey, QString::fromStdString(*mtime));
  if (size)
    image.setText(kSizeKey, QString::fromStdString(*size));
  image.setText(kSoftwareKey, QStringLiteral("Desktop Files 1.0"));
  std::filesystem::create_directories(std::filesystem::path(file).parent_path());
  // A new file's mode depends on the umask, so 0600 is set explicitly after saving.
  return image.save(QString::fromStdString(file), "PNG") && ::chmod(file.c_str(), 0600) == 0;
}

bool centreIs(const QImage& picture, QColor colour, int tolerance) {
  if (picture.isNull())
    return false;
  const QColor at = picture.pixelColor(picture.width() / 2, picture.height() / 2);
  return std::abs(at.red() - colour.red()) <= tolerance &&
         std::abs(at.green() - colour.green()) <= tolerance &&
         std::abs(at.blue() - colour.blue()) <= tolerance;
}

bool shiftMTime(const std::string& path, int seconds) {
  const struct stat st = statOf(path);
  timespec times[2] = {st.st_atim, st.st_mtim};
  // Only whole seconds of the modification time move; the access time and nanoseconds are written
  // back unchanged.
  times[1].tv_sec += seconds;
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

mode_t modeOf(const std::string& path) {
  // Drops the file type bits: a regular file's 0100600 becomes 0600.
  return statOf(path).st_mode & 07777;
}

}  // namespace mirovane::thumbnails::testing
