#include "maintenance/text_export.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <variant>

#include <fcntl.h>
#include <unistd.h>

namespace mirovane::maintenance {

namespace {

constexpr std::size_t kFlushThreshold = 1 << 20;

std::string systemMessage(int err) {
  return std::strerror(err);
}

std::string parentDirectory(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  if (slash == 0)
    return "/";
  return path.substr(0, slash);
}

// A new file beside the target that replaces it on commit(). Until then the target is never
// touched; a writer destroyed without a successful commit removes its file.
class ReplacingFile {
 public:
  explicit ReplacingFile(std::string target) : m_target(std::move(target)) {}
  ~ReplacingFile() {
    if (m_fd >= 0)
      ::close(m_fd);
    if (!m_tempPath.empty())
      ::unlink(m_tempPath.c_str());
  }
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  // False with errno set when no file could be made.
  bool create() {
    static std::atomic<unsigned> counter{0};
    std::string dir = parentDirectory(m_target);
    std::string base = m_target.substr(m_target.find_last_of('/') + 1);
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string candidate = dir + "/." + base + ".tmp-" + std::to_string(::getpid()) + "-" +
                              std::to_string(counter.fetch_add(1));
      int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd >= 0) {
        m_fd = fd;
        m_tempPath = std::move(candidate);
        return true;
      }
      if (errno != EEXIST)
        return false;
    }
    return false;
  }

  // Bytes to write; flushIfFull() and finish() send them to the disk.
  std::string& buffer() { return m_buffer; }
  // False with errno set when a write to the disk failed.
  bool flushIfFull() { return m_buffer.size() < kFlushThreshold || flush(); }

  bool flush() {
    const char* p = m_buffer.data();
    std::size_t left = m_buffer.size();
    while (left > 0) {
      ssize_t n = ::write(m_fd, p, left);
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
    if (!flush() || ::fsync(m_fd) != 0)
      return false;
    int fd = m_fd;
    m_fd = -1;
    return ::close(fd) == 0;
  }

  // Puts the finished file in place of the target. False with errno set.
  bool commit() {
    if (::rename(m_tempPath.c_str(), m_target.c_str()) != 0)
      return false;
    m_tempPath.clear();
    // Make the rename itself durable; the data is already safe, so a failure here is moot.
    int dirFd = ::open(parentDirectory(m_target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
      ::fsync(dirFd);
      ::close(dirFd);
    }
    return true;
  }

 private:
  std::string m_target;
  std::string m_tempPath;  // non-empty while our file exists under its temporary name
  int m_fd = -1;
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

void appendField(std::string& out, std::string_view value) {
  if (value.find_first_of(",\"\r\n") == std::string_view::npos) {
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

ExportResult exportTable(TableStore& store, std::string_view tableName, const std::string& path) {
  // Selecting a table that is not open would leave another table current and export that one
  // under this table's name.
  if (!store.selectTable(tableName))
    return failure(ExportError::NoSuchTable, 0);

  ReplacingFile file(path);
  if (!file.create())
    return failure(ExportError::CannotCreate, errno);

  const int fields = store.fieldCount();
  std::string& line = file.buffer();
  for (int f = 1; f <= fields; ++f) {
    if (f > 1)
      line.push_back(',');
    appendField(line, store.fieldName(f));
  }
  line += "\r\n";

  ExportResult result;
  store.goToFirstRecord();
  const std::int64_t count = store.recordCount();
  for (std::int64_t r = 0; r < count; ++r) {
    if (store.currentRecord() != r)
      return failure(ExportError::ReadFailed, 0);
    for (int f = 1; f <= fields; ++f) {
      if (f > 1)
        line.push_back(',');
      appendValue(line, store.readField(f));
    }
    line += "\r\n";
    if (!file.flushIfFull())
      return failure(ExportError::WriteFailed, errno);
    store.skip();
  }
  result.records = count;

  if (!file.finish())
    return failure(ExportError::WriteFailed, errno);
  if (!file.commit())
    return failure(ExportError::CannotReplace, errno);
  return result;
}

}  // namespace mirovane::maintenance
