#include "files/move_journal.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

// A path as this program records one: absolute, with no empty, "." or ".." part.
bool plainAbsolute(std::string_view path) {
  if (path.size() < 2 || path[0] != '/')
    return false;
  for (size_t start = 1; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos)
      end = path.size();
    const std::string_view part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..")
      return false;
    start = end + 1;
  }
  return true;
}

// One entry of a folder reached from "/" without following any symbolic link on the way, so
// that what is looked at and removed is the entry the path names, never what a link leads to.
class Spot {
 public:
  // REQUIRES: plainAbsolute(path).
  explicit Spot(const std::string& path) : m_path(path), m_name(path.substr(path.rfind('/') + 1)) {
    int fd = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (size_t start = 1; fd >= 0;) {
      const size_t end = path.find('/', start);
      if (end == std::string::npos)
        break;
      const std::string part = path.substr(start, end - start);
      const int next = ::openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      m_missing = next < 0 && errno == ENOENT;
      ::close(fd);
      fd = next;
      struct stat st {};
      if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))) {
        ::close(fd);
        fd = -1;
      }
      start = end + 1;
    }
    m_folder = fd;
    m_exists = fd >= 0 && ::fstatat(fd, m_name.c_str(), &m_status, AT_SYMLINK_NOFOLLOW) == 0;
  }
  ~Spot() {
    if (m_folder >= 0)
      ::close(m_folder);
  }
  Spot(const Spot&) = delete;
  Spot& operator=(const Spot&) = delete;

  // False when a folder on the way is a link or not a folder, or cannot be looked into; a
  // folder that does not exist only means the entry does not either.
  bool reachable() const { return m_folder >= 0 || m_missing; }
  bool exists() const { return m_exists; }
  bool isRegular() const { return m_exists && S_ISREG(m_status.st_mode); }
  bool isLink() const { return m_exists && S_ISLNK(m_status.st_mode); }
  bool is(const std::pair<dev_t, ino_t>& id) const {
    return m_exists && m_status.st_dev == id.first && m_status.st_ino == id.second;
  }
  bool sameEntryAs(const Spot& other) const {
    return m_status.st_dev == other.m_status.st_dev && m_status.st_ino == other.m_status.st_ino;
  }
  bool isTableFile() const { return isRegular() && isLockedFile(m_status, m_path); }
  bool remove() const {
    if (::unlinkat(m_folder, m_name.c_str(), 0) != 0)
      return false;
    ::fsync(m_folder);
    return true;
  }
  std::optional<std::string> linkText() const {
    std::string text(4096, '\0');
    const ssize_t n = ::readlinkat(m_folder, m_name.c_str(), text.data(), text.size());
    if (n < 0 || static_cast<size_t>(n) >= text.size())
      return std::nullopt;
    text.resize(static_cast<size_t>(n));
    return text;
  }
  // The entry opened for reading through the file layer, provided it is still this file.
  std::optional<OpenedFile> open() const {
    std::optional<OpenedFile> file = openFile(m_path, O_RDONLY | O_NOFOLLOW);
    if (file &&
        (file->status.st_dev != m_status.st_dev || file->status.st_ino != m_status.st_ino)) {
      closeFile(*file);
      return std::nullopt;
    }
    return file;
  }

 private:
  std::string m_path;
  std::string m_name;
  int m_folder = -1;
  bool m_missing = false;
  bool m_exists = false;
  struct stat m_status {};
};

bool sameBytes(const Spot& a, const Spot& b) {
  std::optional<OpenedFile> fa = a.open();
  std::optional<OpenedFile> fb = b.open();
  bool same = fa && fb && fa->status.st_size == fb->status.st_size;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (off_t offset = 0; same;) {
    const ssize_t na = readAt(fa->fd, ba.data(), ba.size(), offset);
    const ssize_t nb = readAt(fb->fd, bb.data(), bb.size(), offset);
    same = na >= 0 && na == nb && std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) == 0;
    if (na <= 0)
      break;
    offset += na;
  }
  if (fa)
    closeFile(*fa);
  if (fb)
    closeFile(*fb);
  return same;
}

// The same content: two regular files with the same bytes, or two links with the same text.
bool sameContent(const Spot& a, const Spot& b) {
  if (a.isRegular() && b.isRegular())
    return sameBytes(a, b);
  if (a.isLink() && b.isLink()) {
    const std::optional<std::string> ta = a.linkText();
    return ta && ta == b.linkText();
  }
  return false;
}

struct Outcome {
  std::optional<Settled> settled;  // nullopt: left alone for the reason
  UnsettledReason reason = UnsettledReason::UnsafePath;
};

Outcome leftAlone(UnsettledReason reason) {
  return {std::nullopt, reason};
}

// Puts the file of an interrupted move at one place and says which. Every check comes before
// any change, so an entry that fails one has changed nothing.
Outcome settle(const ParsedEntry& entry) {
  const PendingMove& m = entry.move;
  if (!plainAbsolute(m.from) || !plainAbsolute(m.to) || (!m.temp.empty() && !plainAbsolute(m.temp)))
    return leftAlone(UnsettledReason::UnsafePath);
  const Spot from(m.from);
  const Spot to(m.to);
  if (!from.reachable() || !to.reachable())
    return leftAlone(UnsettledReason::UnsafePath);
  // Two names of one file (the same path, or one entry under two spellings): removing the
  // "source" would remove the file.
  if (m.from == m.to || (from.exists() && to.exists() && from.sameEntryAs(to)))
    return leftAlone(UnsettledReason::UnsafePath);
  if (from.isTableFile() || to.isTableFile())
    return leftAlone(UnsettledReason::TableFile);

  std::optional<Spot> temp;
  if (!m.temp.empty())
    temp.emplace(m.temp);
  if (temp && temp->exists()) {
    // Our temporary: our name for the target, in the target's folder, a file or (for a moved
    // link) a link, which goes without what it leads to.
    const std::string_view folderOfTemp(m.temp.data(), m.temp.rfind('/'));
    const std::string_view folderOfTo(m.to.data(), m.to.rfind('/'));
    if (folderOfTemp != folderOfTo || !temp->reachable() ||
        !isTemporaryNameFor(m.temp.substr(m.temp.rfind('/') + 1),
                            m.to.substr(m.to.rfind('/') + 1)) ||
        !(temp->isRegular() || temp->isLink()))
      return leftAlone(UnsettledReason::NotOurTemporary);
    if (temp->isTableFile())
      return leftAlone(UnsettledReason::TableFile);
  }

  // Only a copy known to be ours (verified, then placed) is taken for the moved file, and
  // only when it holds what the source holds; anything else at the target was there before.
  const bool finishMove = from.exists() && to.exists() && entry.placed && to.is(*entry.placed);
  if (finishMove && !sameContent(from, to))
    return leftAlone(UnsettledReason::ContentDiffers);

  if (temp && temp->exists())
    temp->remove();
  if (finishMove) {
    if (from.remove())
      return {Settled::AtTarget};
    to.remove();  // the same content stays at the source
    return {Settled::AtSource};
  }
  if (to.exists() && !from.exists())
    return {Settled::AtTarget};
  if (from.exists())
    return {Settled::AtSource};
  return {Settled::Nowhere};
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

MoveRecovery recoverPendingMoves(
    const std::string& folder,
    const std::function<bool(std::string_view wrongPath, std::string_view rightPath)>& fixRecord) {
  MoveRecovery recovery;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    return recovery;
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
      const Outcome outcome = settle(*entry);
      if (!outcome.settled) {
        recovery.leftAlone.push_back({path, m, outcome.reason});
        continue;
      }
      switch (*outcome.settled) {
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
      ++recovery.settled;
    }
  }
  return recovery;
}

}  // namespace mirovane::files
