// The journal of pending moves: one small durable file per move in the program's data folder,
// written before the move starts and removed once the file is in place and its record names
// it. A run killed in between leaves the entry; the next start settles each such file at
// exactly one place and says where, so that its record can follow.
// Thread-safe: entries are separate files; the journal folder is set once at start-up.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_ops.h"

namespace mirovane::files {

struct PendingMove {
  std::string from;  // file-system paths
  std::string to;
  std::string temp;  // the cross-device copy's temporary name beside to
  // The record's path before and after the move, as the table stores it (bytes, any coding).
  std::string recordFrom;
  std::string recordTo;
};

// The folder that holds the journal; empty (no journal) until set. Set by start-up opening.
void setMoveJournalFolder(const std::string& folder);
std::string moveJournalFolder();

// A pending move recorded in the journal.
class MoveEntry {
 public:
  MoveEntry() = default;
  MoveEntry(MoveEntry&& other) noexcept;
  MoveEntry& operator=(MoveEntry&& other) noexcept;
  MoveEntry(const MoveEntry&) = delete;
  MoveEntry& operator=(const MoveEntry&) = delete;
  // Leaves the entry on disk: an entry given up without finish() is for the next start.
  ~MoveEntry() = default;

  // Records move durably in folder. nullopt when it could not be written.
  static std::optional<MoveEntry> begin(const std::string& folder, PendingMove move);

  const PendingMove& move() const { return m_move; }

  // Records that the verified copy (a cross-device move) is about to be put in place, so that
  // a copy found at the target after a kill is known to be ours.
  bool notePlacing();

  // Removes the entry: the move is over, done or not.
  void finish();

 private:
  std::string m_path;  // "" once finished
  PendingMove m_move;
};

// A FileSystem that records the steps a journal needs and passes everything else to inner.
class JournaledFileSystem : public FileSystem {
 public:
  JournaledFileSystem(FileSystem& inner, MoveEntry& entry) : m_inner(inner), m_entry(entry) {}
  int renameNoReplace(const std::string& from, const std::string& to) override;
  int unlinkSource(const std::string& path) override;
  bool reached(MoveStep step) override;

 private:
  FileSystem& m_inner;
  MoveEntry& m_entry;
};

// Where an interrupted move left its file.
enum class Settled { AtSource, AtTarget, Nowhere };

// Why an entry was left alone: nothing it names was touched and the entry stays.
enum class UnsettledReason {
  UnsafePath,       // a path is not absolute, has a "." or ".." part or leads through a link
  NotOurTemporary,  // what its temporary names is not a temporary of ours beside the target
  ContentDiffers,   // source and placed copy both exist but do not hold the same content
  TableFile,        // it names a table file this process holds open
};

struct UnsettledMove {
  std::string entry;  // the entry file's path
  PendingMove move;
  UnsettledReason reason;
};

struct MoveRecovery {
  int settled = 0;  // entries settled and removed
  std::vector<UnsettledMove> leftAlone;
};

// Settles every pending move in folder that this program can have made: removes its temporary
// (only a file of our temporary name in the target's folder, reached without a link), finishes
// a move whose verified copy is in place (the source goes only when the copy holds the same
// bytes) and otherwise leaves the file where it is. Then fixRecord(wrongPath, rightPath) is
// asked to make the record name the file's place (record paths as recorded); the entry goes
// only when it returns true, so a record that could not be fixed is fixed at a later start.
// Entries of runs still alive are skipped; an entry that fails a check is left alone and
// listed.
MoveRecovery recoverPendingMoves(
    const std::string& folder,
    const std::function<bool(std::string_view wrongPath, std::string_view rightPath)>& fixRecord);

}  // namespace mirovane::files
