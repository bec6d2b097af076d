// Reading an import file in segments of whole records, so that an import's memory stays small
// whatever the file's size: each segment ends at a line break chosen by the form the file is
// read in, and the next begins right after it. Opening follows the import's rules: regular
// files only (a FIFO or device is never opened for reading), at most kImportSizeLimit bytes.
// Not thread-safe: one thread reads a segments object.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_layer.h"
#include "maintenance/import_records.h"

namespace mirovane::maintenance {

// Where a segment may end: after any line break; after one outside quotes (a quoted value may
// hold line breaks); or before a line that begins a record written without quoting.
enum class SegmentCut { AnyLine, OutsideQuotes, PlainRecord };

// What tells a file from the same path changed: device, inode, size, modification time.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t mtimeNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

class FileSegments {
 public:
  // About this many bytes per segment; a segment grows past it only to reach a place to cut.
  static constexpr std::size_t kSegmentBytes = std::size_t{8} << 20;
  // Test-only: segments of about this many bytes from now on (0: kSegmentBytes again), so
  // that small files are read in many segments. Not thread-safe.
  static void setSegmentBytesForTesting(std::size_t bytes);

  // Opens path; nullopt with *error set (Missing, NotRegularFile, TooLarge, CannotRead).
  static std::optional<FileSegments> open(const std::string& path, std::uint64_t sizeLimit,
                                          ImportError* error);
  FileSegments(FileSegments&& other) noexcept;
  FileSegments& operator=(FileSegments&&) = delete;
  FileSegments(const FileSegments&) = delete;
  ~FileSegments();

  std::uint64_t size() const { return m_size; }
  FileIdentity identity() const { return {m_device, m_inode, m_size, m_mtimeNs}; }

  // Starts again at the beginning, cutting as given; for PlainRecord, target tells the layout.
  // False with *error set when the file is no longer the one opened (changed since).
  bool rewind(SegmentCut cut, ImportTarget target, ImportError* error);

  // The next segment: whole lines, its first line's number in the file and its first byte's
  // offset. False at the end (error untouched) or on a read failure (*error set).
  bool next(std::string& segment, std::int64_t& firstLine, std::uint64_t& offset,
            ImportError* error);

 private:
  FileSegments(files::OpenedFile file, std::uint64_t sizeLimit);
  // Where the pending bytes may be cut, or 0 when they cannot be yet.
  std::size_t cutPosition(bool atEnd) const;
  bool fill(ImportError* error);

  std::optional<files::OpenedFile> m_file;
  std::uint64_t m_size = 0;
  dev_t m_device = 0;
  ino_t m_inode = 0;
  std::int64_t m_mtimeNs = 0;
  std::uint64_t m_sizeLimit = 0;
  SegmentCut m_cut = SegmentCut::AnyLine;
  ImportTarget m_target = ImportTarget::FileTags;
  std::string m_pending;      // read but not yet handed out
  std::uint64_t m_read = 0;   // bytes read from the file
  std::uint64_t m_given = 0;  // bytes handed out
  std::int64_t m_line = 1;    // the line the pending bytes begin on
  bool m_eof = false;
};

}  // namespace mirovane::maintenance
