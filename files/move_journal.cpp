#include "files/move_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "files/file_layer.h"

namespace mirovane::files {
namespace {

// Entry files: kEntryPrefix + pid + "-" + counter. Content: kMagic, then the five fields of
// PendingMove each as "<length>\n<bytes>\n", then optionally a placing line.
constexpr std::string_view kEntryPrefix = ".pending-move-";
constexpr std::string_view kMagic = "mirovane move 1\n";
constexpr std::string_view kPlacing = "placing ";

std::mutex& folderMutex() {
  static std::mutex m;
  return m;
}

std::string& folderSetting() {
  static std::string folder;
  return folder;
}

void appendField(std::string& out, const std::string& value) {
  out += std::to_string(value.size());
  out += '\n';
  out += value;
  out += '\n';
}

// Reads one field at pos; false when the text ends early or is malformed.
bool readField(std::string_view text, size_t& pos, std::string& out) {
  const size_t newline = text.find('\n', pos);
  if (newline == std::string_view::npos || newline == pos)
    return false;
  size_t length = 0;
  for (size_t i = pos; i < newline; ++i) {
    if (text[i] < '0' || text[i] > '9')
      return false;
    length = length * 10 + static_cast<size_t>(text[i] - '0');
    if (length > text.size())
      return false;
  }
  const size_t start = newline + 1;
  if (start + length + 1 > text.size() || text[start + length] != '\n')
    return false;
  out.assign(text.substr(start, length));
  pos = start + length + 1;
  return true;
}

bool writeDurably(const std::string& path, const std::string& bytes, int flags) {
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0)
    return false;
  size_t done = 0;
  bool ok = true;
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    ok = n > 0;
    if (ok)
      done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = ::close(fd) == 0 && ok;
  return ok;
}

std::optional<std::string> readSmallFile(const std::string& path) {
  std::optional<OpenedFile> file = openFile(path, O_RDONLY | O_NOFOLLOW);
  if (!file)
    return std::nullopt;
  std::string bytes;
  char buf[4096];
  for (off_t offset = 0;;) {
    const ssize_t n = readAt(file->fd, buf, sizeof buf, offset);
    if (n <= 0) {
      closeFile(*file);
      return n == 0 ? std::optional<std::string>(std::move(bytes)) : std::nullopt;
    }
    bytes.append(buf, static_cast<size_t>(n));
    offset += n;
  }
}

struct ParsedEntry {
  PendingMove move;
  std::optional<std::pair<dev_t, ino_t>> placed;
};

std::optional<ParsedEntry> parse(std::string_view text) {
  if (!text.starts_with(kMagic))
    return std::nullopt;
  ParsedEntry entry;
  size_t pos = kMagic.size();
  PendingMove& m = entry.move;
  for (std::string* field : {&m.from, &m.to, &m.temp, &m.recordFrom, &m.recordTo}) {
    if (!readField(text, pos, *field))
      return std::nullopt;
  }
  const std::string_view rest = text.substr(pos);
  if (rest.starts_with(kPlacing) && rest.ends_with('\n')) {
    unsigned long long dev = 0, ino = 0;
    if (std::sscanf(std::string(rest.substr(kPlacing.size())).c_str(), "%llu %llu", &dev, &ino) ==
        2) {
      entry.placed = std::make_pair(static_cast<dev_t>(dev), static_cast<ino_t>(ino));
    }
  }
  return entry;
}

bool identityIs(const std::string& path, const std::pair<dev_t, ino_t>& id) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && st.st_dev == id.first && st.st_ino == id.second;
}

// Puts the file of an interrupted move at one place and says which.
Settled settle(const ParsedEntry& entry) {
  const PendingMove& m = entry.move;
  if (!m.temp.empty() && entryKind(m.temp) != EntryKind::Missing) {
    ::unlink(m.temp.c_str());
    syncFolderOf(m.temp);
  }
  const bool atSource = entryKind(m.from) != EntryKind::Missing;
  const bool atTarget = entryKind(m.to) != EntryKind::Missing;
  if (atSource && atTarget) {
    // Only a copy known to be ours (verified, then placed) is taken for the moved file;
    // anything else at the target was there before and is not touched.
    if (!entry.placed || !identityIs(m.to, *entry.placed))
      return Settled::AtSource;
    if (::unlink(m.from.c_str()) == 0) {
      syncFolderOf(m.from);
      return Settled::AtTarget;
    }
    ::unlink(m.to.c_str());
    syncFolderOf(m.to);
    return Settled::AtSource;
  }
  if (atTarget)
    return Settled::AtTarget;
  if (atSource)
    return Settled::AtSource;
  return Settled::Nowhere;
}

}  // namespace

void setMoveJournalFolder(const std::string& folder) {
  std::lock_guard guard(folderMutex());
  folderSetting() = folder;
}

std::string moveJournalFolder() {
  std::lock_guard guard(folderMutex());
  return folderSetting();
}

MoveEntry::MoveEntry(MoveEntry&& other) noexcept
    : m_path(std::move(other.m_path)), m_move(std::move(other.m_move)) {
  other.m_path.clear();
}

MoveEntry& MoveEntry::operator=(MoveEntry&& other) noexcept {
  m_path = std::move(other.m_path);
  m_move = std::move(other.m_move);
  other.m_path.clear();
  return *this;
}

std::optional<MoveEntry> MoveEntry::begin(const std::string& folder, PendingMove move) {
  static std::atomic<unsigned> counter{0};
  std::string bytes(kMagic);
  for (const std::string* field :
       {&move.from, &move.to, &move.temp, &move.recordFrom, &move.recordTo}) {
    appendField(bytes, *field);
  }
  MoveEntry entry;
  entry.m_path = folder + "/" + std::string(kEntryPrefix) + std::to_string(::getpid()) + "-" +
                 std::to_string(counter.fetch_add(1));
  if (!writeDurably(entry.m_path, bytes, O_CREAT | O_EXCL) || !syncFolderOf(entry.m_path)) {
    ::unlink(entry.m_path.c_str());
    return std::nullopt;
  }
  entry.m_move = std::move(move);
  return entry;
}

bool MoveEntry::notePlacing() {
  struct stat st {};
  if (m_path.empty() || ::lstat(m_move.temp.c_str(), &st) != 0)
    return false;
  const std::string line = std::string(kPlacing) +
                           std::to_string(static_cast<unsigned long long>(st.st_dev)) + " " +
                           std::to_string(static_cast<unsigned long long>(st.st_ino)) + "\n";
  return writeDurably(m_path, line, O_APPEND);
}

void MoveEntry::finish() {
  if (m_path.empty())
    return;
  ::unlink(m_path.c_str());
  syncFolderOf(m_path);
  m_path.clear();
}

int JournaledFileSystem::renameNoReplace(const std::string& from, const std::string& to) {
  return m_inner.renameNoReplace(from, to);
}

int JournaledFileSystem::unlinkSource(const std::string& path) {
  return m_inner.unlinkSource(path);
}

bool JournaledFileSystem::reached(MoveStep step) {
  if (step == MoveStep::CopyWritten && !m_entry.notePlacing())
    return false;
  return m_inner.reached(step);
}

int recoverPendingMoves(
    const std::string& folder,
    const std::function<bool(std::string_view wrongPath, std::string_view rightPath)>& fixRecord) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    return 0;
  std::vector<std::string> entries;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name(e->d_name);
    if (!name.starts_with(kEntryPrefix))
      continue;
    // A run still at work finishes its own moves.
    const pid_t owner = static_cast<pid_t>(std::atol(e->d_name + kEntryPrefix.size()));
    if (owner > 0 && runAlive(owner))
      continue;
    entries.push_back(folder + "/" + e->d_name);
  }
  ::closedir(dir);
  int settled = 0;
  for (const std::string& path : entries) {
    if (entryKind(path) != EntryKind::Regular)
      continue;
    const std::optional<std::string> text = readSmallFile(path);
    if (!text)
      continue;
    const std::optional<ParsedEntry> entry = parse(*text);
    bool done = true;
    // An entry cut short was being written: its move had not started.
    if (entry) {
      const PendingMove& m = entry->move;
      switch (settle(*entry)) {
        case Settled::AtTarget:
          done = fixRecord(m.recordFrom, m.recordTo);
          break;
        case Settled::AtSource:
          done = fixRecord(m.recordTo, m.recordFrom);
          break;
        case Settled::Nowhere:
          break;
      }
    }
    if (done) {
      ::unlink(path.c_str());
      syncFolderOf(path);
      ++settled;
    }
  }
  return settled;
}

}  // namespace mirovane::files
