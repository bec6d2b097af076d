// Text export of a table: a comma-separated GBK file with a header line of field names and one
// line per record, CR LF after every line. The file is written beside its target and renamed
// into place, so a failed export leaves the previous file as it was. Records are written as
// they are read, through a buffer of a megabyte.
// Not thread-safe: uses the store's current table (user-interface thread only), or a scan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "library/table_scan.h"
#include "library/table_store.h"

namespace mirovane::maintenance {

// <program dir>/data/taglist.txt and <program dir>/data/filetag.txt.
std::string tagExportPath(const std::string& programDir);
std::string fileTagExportPath(const std::string& programDir);

enum class ExportError {
  None,
  NoSuchTable,    // the table is not open
  CannotCreate,   // no file could be created beside the target
  WriteFailed,    // writing or flushing the new file failed (disk full, I/O error)
  ReadFailed,     // the table could not be walked to its end
  CannotReplace,  // the finished file could not be put in place of the target, or the target
                  // is a table file the store holds open
};

struct ExportResult {
  ExportError error = ExportError::None;
  std::string detail;        // system message (UTF-8) for the user; may be empty
  std::int64_t records = 0;  // record lines written
  bool ok() const { return error == ExportError::None; }
};

// Whether a value goes out quoted: it holds "," '"' CR or LF (so that it stays one field for any
// CSV reader), or half a two-byte character (a text the store cut inside one, which a reader of
// files written without quoting would drop; quoted, the file is read back byte for byte).
// GBK trail bytes never fall in the first set, so scanning bytes is safe.
bool needsQuoting(std::string_view value);

// Appends one value in the text format: quoted with its quotes doubled when needsQuoting, as
// is otherwise.
void appendField(std::string& out, std::string_view value);

// Writes the records of a one-pass scan of a table file to path, as exportTable writes the
// table: for a tool that reads the table once, so that no in-memory copy of it is made and the
// memory used stays small whatever the table's size. Failures as exportTable's (ReadFailed when
// the scan stops early). REQUIRES: the scan has not been advanced yet.
ExportResult exportScan(TableScanner& scan, const std::string& path);

// Makes tableName the current table and writes it to path. On failure the file at path is
// left as it was and no temporary file remains; a process killed while writing leaves only a
// temporary that start-up's cleanup of data/ removes (files/file_ops.h). A path that names a
// table file this process holds locked is never replaced (CannotReplace).
ExportResult exportTable(TableStore& store, std::string_view tableName, const std::string& path);

}  // namespace mirovane::maintenance
