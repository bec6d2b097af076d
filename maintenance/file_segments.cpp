#include "maintenance/file_segments.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "maintenance/ascii_run.h"
#include "maintenance/plain_records.h"

namespace mirovane::maintenance {

namespace {

ImportError fault(ImportFault f, int err = 0) {
  ImportError error;
  error.fault = f;
  if (err != 0)
    error.detail = std::strerror(err);
  return error;
}

std::int64_t mtimeNs(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

std::size_t g_segmentBytes = FileSegments::kSegmentBytes;

bool isLineEnd(char c) {
  return c == '\r' || c == '\n';
}

// Whether the line that the line break at lf ends holds nothing: a segment never ends with an
// empty line, which its reader would take for one at the end of the file.
bool endsEmptyLine(std::string_view b, std::size_t lf) {
  std::size_t end = lf;
  if (end > 0 && b[end - 1] == '\r')
    --end;
  return end == 0 || b[end - 1] == '\n';
}

}  // namespace

void FileSegments::setSegmentBytesForTesting(std::size_t bytes) {
  g_segmentBytes = bytes == 0 ? kSegmentBytes : bytes;
}

std::optional<FileSegments> FileSegments::open(const std::string& path, std::uint64_t sizeLimit,
                                               ImportError* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *error = errno == ENOENT || errno == ENOTDIR ? fault(ImportFault::Missing)
                                                 : fault(ImportFault::CannotRead, errno);
    return std::nullopt;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = fault(ImportFault::NotRegularFile);
    return std::nullopt;
  }
  if (static_cast<std::uint64_t>(st.st_size) > sizeLimit) {
    *error = fault(ImportFault::TooLarge);
    return std::nullopt;
  }
  auto file = files::openFile(path, O_RDONLY);
  if (!file) {
    const int err = errno;
    struct stat again {};
    const bool regular = ::stat(path.c_str(), &again) == 0 && S_ISREG(again.st_mode);
    *error = regular ? fault(ImportFault::CannotRead, err) : fault(ImportFault::NotRegularFile);
    return std::nullopt;
  }
  return FileSegments(*file, sizeLimit);
}

FileSegments::FileSegments(files::OpenedFile file, std::uint64_t sizeLimit)
    : m_file(file),
      m_size(static_cast<std::uint64_t>(file.status.st_size)),
      m_device(file.status.st_dev),
      m_inode(file.status.st_ino),
      m_mtimeNs(mtimeNs(file.status)),
      m_sizeLimit(sizeLimit) {}

FileSegments::FileSegments(FileSegments&& other) noexcept
    : m_file(std::exchange(other.m_file, std::nullopt)),
      m_size(other.m_size),
      m_device(other.m_device),
      m_inode(other.m_inode),
      m_mtimeNs(other.m_mtimeNs),
      m_sizeLimit(other.m_sizeLimit),
      m_cut(other.m_cut),
      m_target(other.m_target),
      m_pending(std::move(other.m_pending)),
      m_read(other.m_read),
      m_given(other.m_given),
      m_line(other.m_line),
      m_eof(other.m_eof) {}

FileSegments::~FileSegments() {
  if (m_file)
    files::closeFile(*m_file);
}

bool FileSegments::rewind(SegmentCut cut, ImportTarget target, ImportError* error) {
  struct stat st {};
  if (::fstat(m_file->fd, &st) != 0 || static_cast<std::uint64_t>(st.st_size) != m_size ||
      st.st_dev != m_device || st.st_ino != m_inode || mtimeNs(st) != m_mtimeNs) {
    *error = fault(ImportFault::FileChanged);
    return false;
  }
  m_cut = cut;
  m_target = target;
  std::string().swap(m_pending);
  m_read = 0;
  m_given = 0;
  m_line = 1;
  m_eof = false;
  return true;
}

std::size_t FileSegments::cutPosition(bool atEnd) const {
  const std::string_view b = m_pending;
  if (atEnd)
    return b.size();
  switch (m_cut) {
    case SegmentCut::AnyLine: {
      const std::size_t lf = b.rfind('\n');
      return lf == std::string_view::npos ? 0 : lf + 1;
    }
    case SegmentCut::OutsideQuotes: {
      // Segments begin outside quotes; a quote byte is never part of a two-byte character.
      // Cut after the last line break outside quotes that content follows, so that empty lines
      // are never split from what comes after them. Quotes are few: the runs between them are
      // searched from their ends.
      std::size_t cut = 0;
      bool inside = false;
      for (std::size_t i = 0; i <= b.size();) {
        const void* quote = std::memchr(b.data() + i, '"', b.size() - i);
        const std::size_t q =
            quote ? static_cast<std::size_t>(static_cast<const char*>(quote) - b.data()) : b.size();
        for (std::size_t end = q; !inside && end > i;) {
          const void* lf = ::memrchr(b.data() + i, '\n', end - i);
          if (lf == nullptr)
            break;
          const auto k = static_cast<std::size_t>(static_cast<const char*>(lf) - b.data());
          if (k + 1 < b.size() && !isLineEnd(b[k + 1]) && !endsEmptyLine(b, k)) {
            cut = k + 1;
            break;
          }
          end = k;
        }
        if (quote == nullptr)
          break;
        inside = !inside;
        i = q + 1;
      }
      return cut;
    }
    case SegmentCut::PlainRecord: {
      // Before a complete line that begins a record: the plain reader ends a record there.
      std::size_t end = b.rfind('\n');
      while (end != std::string_view::npos && end > 0) {
        const std::size_t lf = b.rfind('\n', end - 1);
        if (lf == std::string_view::npos)
          return 0;
        std::string_view line = b.substr(lf + 1, end - lf - 1);
        if (!line.empty() && line.back() == '\r')
          line.remove_suffix(1);
        if (!line.empty() && plainLineCanStart(m_target, line) && !endsEmptyLine(b, lf))
          return lf + 1;
        end = lf;
      }
      return 0;
    }
  }
  return 0;
}

bool FileSegments::fill(ImportError* error) {
  // A line longer than a segment doubles what is pending, so each byte is looked at for a
  // place to cut only a few times.
  const std::size_t want = std::max(g_segmentBytes, m_pending.size());
  const std::size_t old = m_pending.size();
  m_pending.resize(old + want);
  const ssize_t n =
      files::readAt(m_file->fd, m_pending.data() + old, want, static_cast<off_t>(m_read));
  if (n < 0) {
    m_pending.resize(old);
    *error = fault(ImportFault::CannotRead, errno);
    return false;
  }
  m_pending.resize(old + static_cast<std::size_t>(n));
  m_read += static_cast<std::uint64_t>(n);
  if (m_read > m_sizeLimit) {
    *error = fault(ImportFault::TooLarge);
    return false;
  }
  if (static_cast<std::size_t>(n) < want)
    m_eof = true;
  return true;
}

bool FileSegments::next(std::string& segment, std::int64_t& firstLine, std::uint64_t& offset,
                        ImportError* error) {
  std::size_t cut = 0;
  for (;;) {
    if (!m_eof && m_pending.size() < g_segmentBytes && !fill(error))
      return false;
    if (m_pending.empty())
      return false;
    cut = cutPosition(m_eof);
    if (cut > 0)
      break;
    if (m_eof)
      return false;
    if (!fill(error))  // no place to cut yet: read on
      return false;
  }
  segment.assign(m_pending, 0, cut);
  m_pending.erase(0, cut);
  firstLine = m_line;
  offset = m_given;
  m_line += static_cast<std::int64_t>(countLineBreaks(segment));
  m_given += cut;
  return true;
}

}  // namespace mirovane::maintenance
