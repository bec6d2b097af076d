#include "maintenance/text_export.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <variant>
#include <vector>

#include "files/file_layer.h"
#include "files/file_ops.h"
#include "maintenance/ascii_run.h"
#include "messages/store_messages.h"
#include "text/gbk.h"

namespace mirovane::maintenance {

namespace {

constexpr std::size_t kFlushThreshold = 1 << 20;

std::string systemMessage(int err) {
  return std::strerror(err);
}

// True when path names a table file this process holds locked (or one of its companions):
// renaming over it would pull the table from under the store.
bool isLockedTarget(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && files::isLockedFile(status, path);
}

// A new file beside the target, made by the file layer, that replaces the target on commit().
// Until then the target is never touched; a writer destroyed without a successful commit
// removes its file. A killed run leaves only the temporary, which start-up's cleanup removes.
class ReplacingFile {
 public:
  explicit ReplacingFile(std::string target) : m_target(std::move(target)) {}
  ~ReplacingFile() {
    if (m_file)
      files::closeFile(*m_file);
    if (!m_tempPath.empty())
      ::unlink(m_tempPath.c_str());
  }
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // False with errno set when no file could be made.
  bool create() {
    m_file = files::createTemporaryFor(m_target, &m_tempPath);
    if (!m_file)
      m_tempPath.clear();
    return m_file.has_value();
  }

  // Bytes to write; flushIfFull() and finish() send them to the disk.
  std::string& buffer() { return m_buffer; }
  // False with errno set when a write to the disk failed.
  bool flushIfFull() { return m_buffer.size() < kFlushThreshold || flush(); }

  bool flush() {
    const char* p = m_buffer.data();
    std::size_t left = m_buffer.size();
    while (left > 0) {
      ssize_t n = ::write(m_file->fd, p, left);
      if (n < 0) {
        if (errno == EINTR)
          continue;
        return false;
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    m_buffer.clear();
    return true;
  }

  // Writes what is buffered, makes it durable and closes the file. False with errno set.
  bool finish() {
    if (!flush() || ::fsync(m_file->fd) != 0)
      return false;
    files::closeFile(*m_file);
    m_file.reset();
    return true;
  }

  // Puts the finished file in place of the target. False with errno set.
  bool commit() {
    if (isLockedTarget(m_target)) {
      errno = EBUSY;
      return false;
    }
    if (::rename(m_tempPath.c_str(), m_target.c_str()) != 0)
      return false;
    m_tempPath.clear();
    // Make the rename itself durable; the data is already safe, so a failure here is moot.
    files::syncFolderOf(m_target);
    return true;
  }

 private:
  std::string m_target;
  std::string m_tempPath;  // non-empty while our file exists under its temporary name
  std::optional<files::OpenedFile> m_file;
  std::string m_buffer;
};

void appendValue(std::string& out, const FieldValue& value) {
  if (const auto* number = std::get_if<std::int32_t>(&value)) {
    out += std::to_string(*number);
  } else {
    appendField(out, std::get<std::string>(value));
  }
}

ExportResult failure(ExportError error, int err) {
  return ExportResult{error, err != 0 ? systemMessage(err) : std::string(), 0};
}

}  // namespace

std::string tagExportPath(const std::string& programDir) {
  return programDir + "/data/taglist.txt";
}

std::string fileTagExportPath(const std::string& programDir) {
  return programDir + "/data/filetag.txt";
}

bool needsQuoting(std::string_view value) {
  if (value.find_first_of(",\"\r\n") != std::string_view::npos)
    return true;
  for (std::size_t i = skipAscii(value, 0); i < value.size(); i = skipAscii(value, i)) {
    const auto b = static_cast<unsigned char>(value[i]);
    if (!text::isLeadByte(b)) {
      ++i;
      continue;
    }
    if (i + 1 >= value.size())
      return true;
    const auto t = static_cast<unsigned char>(value[i + 1]);
    if (t < 0x40 || t == 0x7F || t == 0xFF)
      return true;
    i += 2;
  }
  return false;
}

void appendField(std::string& out, std::string_view value) {
  if (!needsQuoting(value)) {
    out.append(value);
    return;
  }
  out.push_back('"');
  for (char c : value) {
    if (c == '"')
      out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

namespace {

// Writes the header of field names, then a line per record while nextRecord(line) appends one
// and returns true; the file replaces path when all went well. nextRecord returns false at the
// end, setting *readFailed when the table could not be read to its end.
template <typename NextRecord>
ExportResult writeExport(const std::string& path, const std::vector<std::string>& names,
                         NextRecord nextRecord) {
  // The store's own table file is never replaced by an export.
  if (isLockedTarget(path))
    return ExportResult{ExportError::CannotReplace, fileErrorText(files::FileError::LockedFile), 0};

  ReplacingFile file(path);
  if (!file.create())
    return failure(ExportError::CannotCreate, errno);

  std::string& line = file.buffer();
  for (std::size_t f = 0; f < names.size(); ++f) {
    if (f > 0)
      line.push_back(',');
    appendField(line, names[f]);
  }
  line += "\r\n";

  ExportResult result;
  bool readFailed = false;
  while (nextRecord(line, &readFailed)) {
    line += "\r\n";
    ++result.records;
    if (!file.flushIfFull())
      return failure(ExportError::WriteFailed, errno);
  }
  if (readFailed)
    return failure(ExportError::ReadFailed, 0);

  if (!file.finish())
    return failure(ExportError::WriteFailed, errno);
  if (!file.commit())
    return failure(ExportError::CannotReplace, errno);
  return result;
}

}  // namespace

ExportResult exportTable(TableStore& store, std::string_view tableName, const std::string& path) {
  // Selecting a table that is not open would leave another table current and export that one
  // under this table's name.
  if (!store.selectTable(tableName))
    return failure(ExportError::NoSuchTable, 0);
  const int fields = store.fieldCount();
  std::vector<std::string> names;
  for (int f = 1; f <= fields; ++f)
    names.push_back(store.fieldName(f));
  store.goToFirstRecord();
  const std::int64_t count = store.recordCount();
  std::int64_t r = 0;
  return writeExport(path, names, [&](std::string& line, bool* readFailed) {
    if (r == count)
      return false;
    if (store.currentRecord() != r) {
      *readFailed = true;
      return false;
    }
    for (int f = 1; f <= fields; ++f) {
      if (f > 1)
        line.push_back(',');
      appendValue(line, store.readField(f));
    }
    store.skip();
    ++r;
    return true;
  });
}

ExportResult exportScan(TableScanner& scan, const std::string& path) {
  const std::vector<FieldDescription>& fields = scan.fields();
  std::vector<std::string> names;
  for (const FieldDescription& field : fields)
    names.push_back(field.name);
  return writeExport(path, names, [&](std::string& line, bool* readFailed) {
    if (!scan.next()) {
      *readFailed = scan.failure().has_value();
      return false;
    }
    for (std::size_t f = 0; f < fields.size(); ++f) {
      if (f > 0)
        line.push_back(',');
      if (fields[f].type == FieldType::Integer)
        line += std::to_string(scan.integer(f));
      else
        appendField(line, scan.text(f));
    }
    return true;
  });
}

}  // namespace mirovane::maintenance
