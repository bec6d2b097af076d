// The journal of pending moves on its own: what a start does with entries it finds.
#include "files/move_journal.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <map>
#include <optional>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/file_system_seams.h"
#include "tests/support/temp_dir.h"

namespace mirovane::files {
namespace {

using testing::entriesIn;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

using Fixes = std::vector<std::pair<std::string, std::string>>;
namespace fs = std::filesystem;

// Records a pending move in a child process that then ends, as a killed run leaves it.
bool recordInDeadRun(const std::string& folder, const PendingMove& move) {
  // The object returned by begin lives until the end of the full expression, and _exit does not
  // return. Its destructor therefore never runs and the entry stays on disk, as after a kill.
  const pid_t child = ::fork();
  if (child == 0)
    ::_exit(MoveEntry::begin(folder, move) ? 0 : 1);
  int status = 0;
  // A failed fork is ruled out before waitpid, which would take -1 as any child. Waiting also
  // reaps the child, so by the time this returns its process id no longer belongs to a running
  // process.
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

class JournalTest : public ::testing::Test {
 protected:
  // The standard move of these tests: the file, its target, the temporary copy beside the target,
  // then the names the record holds before and after. The temporary's name has the form that
  // belongs to the target a.
  PendingMove move() const {
    return {m_dir.file("a"), m_dir.file("to/a"), m_dir.file("to/.a.part-1-0"), "rec-a", "rec-to-a"};
  }
  // Runs one recovery and returns how many entries it settled. The parameter is what the callback
  // answers when asked to correct a record; the request is noted either way.
  int recover(bool fixes = true) {
    return recoverPendingMoves(m_dir.file("data"),
                               [&](std::string_view wrong, std::string_view right) {
                                 m_fixes.emplace_back(wrong, right);
                                 return fixes;
                               })
        .settled;
  }
  void SetUp() override {
    std::filesystem::create_directories(m_dir.file("data"));
    std::filesystem::create_directories(m_dir.file("to"));
  }
  TempDir m_dir;
  // Requests pile up here over several recoveries in one test, so an entry tried twice appears
  // twice.
  Fixes m_fixes;
};

TEST_F(JournalTest, AnEntryStaysUntilItsRecordIsFixed) {
  ASSERT_TRUE(writeFile(m_dir.file("to/a"), "moved"));  // the rename had happened
  ASSERT_TRUE(recordInDeadRun(m_dir.file("data"), move()));
  // The callback says the record could not be corrected, so nothing counts as settled and the
  // entry has to wait for the next start.
  EXPECT_EQ(recover(false), 0);
  EXPECT_EQ(entriesIn(m_dir.file("data")).size(), 1u);
  EXPECT_EQ(recover(true), 1);
  // The file is at the target, so both starts ask for the same change, from the old name to the
  // new one. The first request was refused and the second accepted.
  EXPECT_EQ(m_fixes, (Fixes{{"rec-a", "rec-to-a"}, {"rec-a", "rec-to-a"}}));
  EXPECT_TRUE(entriesIn(m_dir.file("data")).empty());
  EXPECT_EQ(readFile(m_dir.file("to/a")), "moved");
}

TEST_F(JournalTest, AFileAlreadyAtTheTargetThatIsNotOurCopyIsLeftAlone) {
  // Both places hold a file and no verified copy was placed: the target was there before.
  ASSERT_TRUE(writeFile(m_dir.file("a"), "mine"));
  ASSERT_TRUE(writeFile(m_dir.file("to/a"), "someone else's"));
  // With no placing line in the entry, the file at the target cannot be taken for our copy. The
  // temporary bears our name, so it is the one file here that recovery may remove.
  ASSERT_TRUE(writeFile(m_dir.file("to/.a.part-1-0"), "half a copy"));
  ASSERT_TRUE(recordInDeadRun(m_dir.file("data"), move()));
  EXPECT_EQ(recover(), 1);
  EXPECT_EQ(readFile(m_dir.file("a")), "mine");
  EXPECT_EQ(readFile(m_dir.file("to/a")), "someone else's");
  EXPECT_EQ(entriesIn(m_dir.file("to")), std::set<std::string>{"a"});
  // The file never left its first place, so the correction runs backwards: a record that already
  // names the target is set back to the source.
  EXPECT_EQ(m_fixes, (Fixes{{"rec-to-a", "rec-a"}}));
}

TEST_F(JournalTest, EntriesCutShortAndThoseOfLiveRunsAreNotActedOn) {
  ASSERT_TRUE(writeFile(m_dir.file("a"), "mine"));
  // Being written when its run was killed: nothing of that move had started.
  ASSERT_TRUE(writeFile(m_dir.file("data/.pending-move-999999999-0"), "mirovane move 1\n5\nab"));
  // This process is alive: its own entry is for it to finish.
  std::optional<MoveEntry> live = MoveEntry::begin(m_dir.file("data"), move());
  ASSERT_TRUE(live);
  // The one settled entry is the broken one. It names no complete record, so no correction is
  // asked for, and the live entry is not counted.
  EXPECT_EQ(recover(), 1);
  EXPECT_TRUE(m_fixes.empty());
  EXPECT_EQ(entriesIn(m_dir.file("data")).size(), 1u);
  // Finishing the live move removes its entry; until then recovery had to leave the file in place.
  live->finish();
  EXPECT_TRUE(entriesIn(m_dir.file("data")).empty());
  EXPECT_EQ(readFile(m_dir.file("a")), "mine");
}

// A pid no process has: a child that has ended and been reaped.
pid_t deadPid() {
  // The wait below matters: until it is reaped, an ended child is a zombie and its id still counts
  // as existing.
  const pid_t child = ::fork();
  if (child == 0)
    ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// An entry as a hand-made file would hold it, whatever it says.
std::string entryText(const PendingMove& m, const std::string& placing = {}) {
  // After the heading come five fields, each as its length, a newline, its bytes and a newline, so
  // rec-a is written as 5, newline, rec-a, newline. The length lets a path contain a newline
  // itself.
  std::string out = "mirovane move 1\n";
  // The order is part of the format: source, target, temporary, old record, new record. The fields
  // carry no names, so swapping two of them would make a different move.
  for (const std::string* field : {&m.from, &m.to, &m.temp, &m.recordFrom, &m.recordTo})
    out += std::to_string(field->size()) + "\n" + *field + "\n";
  // Without a placing line the entry describes a move that had not yet recorded a copy put at its
  // target.
  return out + placing;
}

// The line names the placed copy by device and inode, so it identifies the file itself and not
// whatever later sits at that path. lstat keeps a link from being followed: the link's own inode
// is written.
std::string placingOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return "placing " + std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + "\n";
}

// A folder handed over with entries in data/ that point at files the program never made.
// Each case builds the files around it and the entry; every file listed as a victim must
// keep its content, however the entry is settled.
struct Forged {
  std::string entry;                         // the entry file's content
  std::map<std::string, std::string> files;  // victim path -> content it must keep
  std::optional<UnsettledReason> reported;   // nullopt: settled (nothing of the victims touched)
};

struct ForgeryCase {
  const char* name;
  // The paths are known only once the test has its temporary folder, so each row holds a function
  // that builds its files then, not finished text.
  std::function<Forged(const TempDir&)> forge;
};

// The user's files that forged entries aim at.
std::map<std::string, std::string> victims(const TempDir& d) {
  // Writes the files and returns what they must still hold. A case can add its own files to the
  // map, and the test then checks them in the same way.
  std::map<std::string, std::string> files = {{d.file("home/doc.txt"), "the user's document"},
                                              {d.file("home/other.txt"), "another file"}};
  fs::create_directories(d.file("home"));
  for (const auto& [path, content] : files)
    writeFile(path, content);
  return files;
}

// Without a placing line, what is at stake is the file named as the temporary. With one it is the
// source, since settling a placed copy removes the source. src/a and to/a do not exist unless the
// case creates them.
const ForgeryCase kForgeries[] = {
    {"TemporaryIsAnotherUsersFile",
     [](const TempDir& d) {
       auto files = victims(d);
       // The named temporary has neither the form of our names nor the target's folder.
       return Forged{entryText({d.file("src/a"), d.file("to/a"), d.file("home/doc.txt"), "r", "s"}),
                     files, UnsettledReason::NotOurTemporary};
     }},
    {"TemporaryWithOurNameOutsideTheTargetFolder",
     [](const TempDir& d) {
       auto files = victims(d);
       // The name has the right form for the target a, but it lies in home while the target lies
       // in to.
       files[d.file("home/.a.part-5-0")] = "looks like ours";
       writeFile(d.file("home/.a.part-5-0"), "looks like ours");
       return Forged{
           entryText({d.file("src/a"), d.file("to/a"), d.file("home/.a.part-5-0"), "r", "s"}),
           files, UnsettledReason::NotOurTemporary};
     }},
    {"TemporaryNamedForAnotherTarget",
     [](const TempDir& d) {
       auto files = victims(d);
       // The folder is right and the form is ours, but the name belongs to the target b, so it may
       // be the copy of a different move.
       files[d.file("to/.b.part-5-0")] = "b's copy";
       writeFile(d.file("to/.b.part-5-0"), "b's copy");
       return Forged{
           entryText({d.file("src/a"), d.file("to/a"), d.file("to/.b.part-5-0"), "r", "s"}), files,
           UnsettledReason::NotOurTemporary};
     }},
    {"TemporaryIsAFolder",
     [](const TempDir& d) {
       auto files = victims(d);
       // Name and folder both fit, so only the entry's type tells it apart. The file inside counts
       // as a victim, which would expose a recursive removal.
       fs::create_directories(d.file("to/.a.part-5-0"));
       files[d.file("to/.a.part-5-0/inside")] = "kept";
       writeFile(d.file("to/.a.part-5-0/inside"), "kept");
       return Forged{
           entryText({d.file("src/a"), d.file("to/a"), d.file("to/.a.part-5-0"), "r", "s"}), files,
           UnsettledReason::NotOurTemporary};
     }},
    {"TemporaryIsALinkToAUsersFile",
     [](const TempDir& d) {
       // Ours by name: the link goes, never what it leads to.
       auto files = victims(d);
       fs::create_symlink(d.file("home/doc.txt"), d.file("to/.a.part-5-0"));
       return Forged{
           entryText({d.file("src/a"), d.file("to/a"), d.file("to/.a.part-5-0"), "r", "s"}), files,
           std::nullopt};
     }},
    {"TargetFolderIsALink",
     [](const TempDir& d) {
       auto files = victims(d);
       files[d.file("home/.a.part-5-0")] = "looks like ours";
       writeFile(d.file("home/.a.part-5-0"), "looks like ours");
       // As text, target and temporary share the folder linked. On disk that is home, so removing
       // the temporary would delete home/.a.part-5-0.
       fs::create_directory_symlink(d.file("home"), d.file("linked"));
       return Forged{
           entryText({d.file("src/a"), d.file("linked/a"), d.file("linked/.a.part-5-0"), "r", "s"}),
           files, UnsettledReason::UnsafePath};
     }},
    {"ForgedIdentityOfAnUnrelatedFileWithOtherContent",
     [](const TempDir& d) {
       auto files = victims(d);
       // The recorded identity really is that of the target, so that check passes. Only comparing
       // the contents shows that other.txt is no copy of doc.txt, whose removal would lose it.
       return Forged{entryText({d.file("home/doc.txt"), d.file("home/other.txt"),
                                d.file("home/.other.txt.part-5-0"), "r", "s"},
                               placingOf(d.file("home/other.txt"))),
                     files, UnsettledReason::ContentDiffers};
     }},
    {"ForgedIdentityOfAThirdFile",
     [](const TempDir& d) {
       auto files = victims(d);
       // Source and target hold the same text, but the identity recorded is that of a third file.
       // The target is therefore not the placed copy, and the entry is settled with both files
       // kept.
       writeFile(d.file("to/a"), "the user's document");
       files[d.file("to/a")] = "the user's document";
       return Forged{
           entryText({d.file("home/doc.txt"), d.file("to/a"), d.file("to/.a.part-5-0"), "r", "s"},
                     placingOf(d.file("home/other.txt"))),
           files, std::nullopt};
     }},
    {"SourceAndTargetTheSameFile",
     [](const TempDir& d) {
       auto files = victims(d);
       // Identity and content match by themselves when a file is compared with itself. Removing
       // the source here would remove the only copy.
       return Forged{entryText({d.file("home/doc.txt"), d.file("home/doc.txt"),
                                d.file("home/.doc.txt.part-5-0"), "r", "s"},
                               placingOf(d.file("home/doc.txt"))),
                     files, UnsettledReason::UnsafePath};
     }},
    {"SourceReachedThroughDotDot",
     [](const TempDir& d) {
       auto files = victims(d);
       // Both paths lead to home/doc.txt although their texts differ, so a comparison of strings
       // would take them for two files.
       return Forged{entryText({d.file("to/../home/doc.txt"), d.file("home/doc.txt"),
                                d.file("home/.doc.txt.part-5-0"), "r", "s"},
                               placingOf(d.file("home/doc.txt"))),
                     files, UnsettledReason::UnsafePath};
     }},
    {"TemporaryReachedThroughDotDot",
     [](const TempDir& d) {
       auto files = victims(d);
       files[d.file("home/.a.part-5-0")] = "looks like ours";
       writeFile(d.file("home/.a.part-5-0"), "looks like ours");
       // The path begins with the target's folder and ends in a name of the right form, yet the
       // two dots lead out into home.
       return Forged{
           entryText({d.file("src/a"), d.file("to/a"), d.file("to/../home/.a.part-5-0"), "r", "s"}),
           files, UnsettledReason::UnsafePath};
     }},
    {"SourceIsALinkToTheTarget",
     [](const TempDir& d) {
       // Unlinking the source would be harmless, but it is no file of a move of ours.
       auto files = victims(d);
       // Read through the link, the source would hold the same bytes as the target, so the
       // comparison must not follow it.
       fs::create_symlink(d.file("home/doc.txt"), d.file("src/a"));
       return Forged{entryText({d.file("src/a"), d.file("home/doc.txt"),
                                d.file("home/.doc.txt.part-5-0"), "r", "s"},
                               placingOf(d.file("home/doc.txt"))),
                     files, UnsettledReason::ContentDiffers};
     }},
    {"SourceFolderIsALink",
     [](const TempDir& d) {
       auto files = victims(d);
       // The source is home/doc.txt by another way. The target has equal content and the right
       // identity, so the link among the folders is what has to stop the removal.
       fs::create_directory_symlink(d.file("home"), d.file("linked"));
       writeFile(d.file("to/doc.txt"), "the user's document");
       return Forged{entryText({d.file("linked/doc.txt"), d.file("to/doc.txt"),
                                d.file("to/.doc.txt.part-5-0"), "r", "s"},
                               placingOf(d.file("to/doc.txt"))),
                     files, UnsettledReason::UnsafePath};
     }},
    {"TargetIsALinkToTheSource",
     [](const TempDir& d) {
       auto files = victims(d);
       // The identity is the link's own and matches, but the target holds no bytes of its own.
       // Without the source it would lead to nothing.
       fs::create_symlink(d.file("home/doc.txt"), d.file("to/a"));
       return Forged{
           entryText({d.file("home/doc.txt"), d.file("to/a"), d.file("to/.a.part-5-0"), "r", "s"},
                     placingOf(d.file("to/a"))),
           files, UnsettledReason::ContentDiffers};
     }},
    {"RelativePaths",
     [](const TempDir& d) {
       auto files = victims(d);
       // Relative paths would mean different files depending on the working directory of the
       // process that reads the entry, so they are refused whatever they name.
       return Forged{
           entryText({"home/doc.txt", "home/other.txt", "home/.other.txt.part-5-0", "r", "s"},
                     placingOf(d.file("home/other.txt"))),
           files, UnsettledReason::UnsafePath};
     }},
    {"CutShortInItsTemporary",
     [](const TempDir& d) {
       auto files = victims(d);
       const std::string whole =
           entryText({d.file("src/a"), d.file("to/a"), d.file("home/doc.txt"), "r", "s"});
       // Six characters from the start of home/doc leave home/d, fewer than the field's length
       // line promises. The entry counts as cut short, and the file it was about to name stays.
       return Forged{whole.substr(0, whole.find("home/doc") + 6), files, std::nullopt};
     }},
    {"CutShortInItsPlacingLine",
     [](const TempDir& d) {
       auto files = victims(d);
       writeFile(d.file("to/doc.txt"), "the user's document");
       const std::string placing = placingOf(d.file("to/doc.txt"));
       // This drops the newline and the two characters before it: an inode 123456 would leave
       // 1234, which still reads as a number. The missing newline is what shows the cut, and the
       // source has to be kept.
       return Forged{entryText({d.file("home/doc.txt"), d.file("to/doc.txt"),
                                d.file("to/.doc.txt.part-5-0"), "r", "s"},
                               placing.substr(0, placing.size() - 3)),
                     files, std::nullopt};
     }},
};

class ForgedEntryTest : public ::testing::TestWithParam<ForgeryCase> {
 protected:
  void SetUp() override {
    for (const char* sub : {"data", "to", "src"})
      fs::create_directories(m_dir.file(sub));
  }
  TempDir m_dir;
};

TEST_P(ForgedEntryTest, RemovesNothingButOurOwnAndNamesWhatItLeftAlone) {
  const Forged forged = GetParam().forge(m_dir);
  // The entry is filed under a process that has ended, so recovery takes it for a leftover and not
  // for the work of a running move.
  const std::string entry = m_dir.file("data/.pending-move-" + std::to_string(deadPid()) + "-0");
  ASSERT_TRUE(writeFile(entry, forged.entry));

  // Twice: a start after one that left the entry alone must not act on it either.
  for (int start = 0; start < 2; ++start) {
    // The callback agrees to each correction, so an entry that stays does so because of what it
    // says and not because its record could not be changed.
    const MoveRecovery recovery = recoverPendingMoves(
        m_dir.file("data"), [](std::string_view, std::string_view) { return true; });
    for (const auto& [path, content] : forged.files)
      EXPECT_EQ(readFile(path), content) << path << " at start " << start;
    if (forged.reported) {
      // This stops the test before the lines below index an empty list.
      ASSERT_EQ(recovery.leftAlone.size(), 1u);
      EXPECT_EQ(recovery.leftAlone[0].entry, entry);
      EXPECT_EQ(recovery.leftAlone[0].reason, *forged.reported);
      EXPECT_EQ(recovery.settled, 0);
      EXPECT_TRUE(fs::exists(entry));
    } else {
      // The settled count is not compared in this branch: the first start removes the entry, so
      // the second has none left to count.
      EXPECT_TRUE(recovery.leftAlone.empty());
      EXPECT_FALSE(fs::exists(entry));
    }
  }
}

// Each row of the table becomes a test of its own, named after the row, so row names must be
// unique and usable in a test name.
INSTANTIATE_TEST_SUITE_P(, ForgedEntryTest, ::testing::ValuesIn(kForgeries),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JournalTest, OurOwnLeftoversAreStillSettled) {
  // A killed cross-device move: our half copy beside the target, then one whose placed copy
  // holds the source's bytes.
  ASSERT_TRUE(writeFile(m_dir.file("a"), "mine"));
  // Half of the four bytes in the source. The name carries the id 1 while the entry is filed under
  // another id: recovery goes by the target's folder and name and does not ask the two ids to
  // agree.
  ASSERT_TRUE(writeFile(m_dir.file("to/.a.part-1-0"), "mi"));
  ASSERT_TRUE(writeFile(m_dir.file("data/.pending-move-" + std::to_string(deadPid()) + "-0"),
                        entryText(move())));
  ASSERT_TRUE(writeFile(m_dir.file("b"), "placed"));
  ASSERT_TRUE(writeFile(m_dir.file("to/b"), "placed"));
  // This entry has a placing line with the true identity of to/b, and the contents are equal, so
  // its move is completed by removing the source.
  ASSERT_TRUE(writeFile(m_dir.file("data/.pending-move-" + std::to_string(deadPid()) + "-1"),
                        entryText({m_dir.file("b"), m_dir.file("to/b"),
                                   m_dir.file("to/.b.part-1-1"), "rec-b", "rec-to-b"},
                                  placingOf(m_dir.file("to/b")))));
  EXPECT_EQ(recover(), 2);
  // The two entries end in opposite ways: the unfinished move loses its half copy and keeps its
  // source, the placed one keeps its copy and loses its source.
  EXPECT_EQ(entriesIn(m_dir.file("to")), (std::set<std::string>{"b"}));
  EXPECT_FALSE(fs::exists(m_dir.file("b")));
  EXPECT_EQ(readFile(m_dir.file("to/b")), "placed");
  EXPECT_EQ(readFile(m_dir.file("a")), "mine");
  EXPECT_TRUE(entriesIn(m_dir.file("data")).empty());
}

TEST_F(JournalTest, APlacedCopyThatDiffersFromItsSourceKeepsBoth) {
  ASSERT_TRUE(writeFile(m_dir.file("a"), "mine"));
  ASSERT_TRUE(writeFile(m_dir.file("to/a"), "mind"));  // same size, other bytes
  const std::string entry = m_dir.file("data/.pending-move-" + std::to_string(deadPid()) + "-0");
  // The identity is correct, so recovery gets as far as the contents. Both files are 4 bytes long
  // and differ in the last one, so comparing sizes would not be enough to keep the source.
  ASSERT_TRUE(writeFile(entry, entryText(move(), placingOf(m_dir.file("to/a")))));
  const MoveRecovery recovery = recoverPendingMoves(
      m_dir.file("data"), [](std::string_view, std::string_view) { return true; });
  ASSERT_EQ(recovery.leftAlone.size(), 1u);
  EXPECT_EQ(recovery.leftAlone[0].reason, UnsettledReason::ContentDiffers);
  // The report carries the move itself, so a caller can name the files concerned without reading
  // the entry again.
  EXPECT_EQ(recovery.leftAlone[0].move.from, m_dir.file("a"));
  EXPECT_EQ(readFile(m_dir.file("a")), "mine");
  EXPECT_EQ(readFile(m_dir.file("to/a")), "mind");
}

// Spawns a process of another program that stays alive until killed.
class OtherProgram {
 public:
  OtherProgram() {
    // The argument list takes pointers to characters that are not const, so the words are held in
    // arrays and not passed as literals.
    char sleep[] = "sleep";
    char seconds[] = "60";
    char* argv[] = {sleep, seconds, nullptr};
    // posix_spawnp returns an error number and leaves the id unspecified on failure, so it is set
    // back to -1, the value the destructor and the test look for.
    if (::posix_spawnp(&m_pid, "sleep", nullptr, nullptr, argv, environ) != 0)
      m_pid = -1;
  }
  ~OtherProgram() {
    // The check matters: kill with -1 would signal every process this user may signal. Waiting
    // after the kill leaves no zombie behind.
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      ::waitpid(m_pid, nullptr, 0);
    }
  }
  pid_t pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
};

TEST_F(JournalTest, EntriesOfLiveProcessesAreLeftToThemOrChecked) {
  const std::map<std::string, std::string> files = victims(m_dir);
  // The entry names doc.txt as both source and temporary, and its placing line matches other.txt,
  // so acting on it in either way would cost the user's document.
  const std::string forged = entryText({m_dir.file("home/doc.txt"), m_dir.file("home/other.txt"),
                                        m_dir.file("home/doc.txt"), "r", "s"},
                                       placingOf(m_dir.file("home/other.txt")));
  OtherProgram other;
  ASSERT_GT(other.pid(), 0);
  // This run is alive: its entries are its own to finish. A live process of another program
  // ran no move of ours: its entry is checked as any other and left alone.
  ASSERT_TRUE(
      writeFile(m_dir.file("data/.pending-move-" + std::to_string(::getpid()) + "-7"), forged));
  ASSERT_TRUE(
      writeFile(m_dir.file("data/.pending-move-" + std::to_string(other.pid()) + "-0"), forged));
  const MoveRecovery recovery = recoverPendingMoves(
      m_dir.file("data"), [](std::string_view, std::string_view) { return true; });
  for (const auto& [path, content] : files)
    EXPECT_EQ(readFile(path), content) << path;
  EXPECT_EQ(recovery.settled, 0);
  // The two entries have the same text and differ in their process ids. The one under this process
  // is skipped without a report; the one under the other program is checked and reported.
  ASSERT_EQ(recovery.leftAlone.size(), 1u);
  EXPECT_EQ(recovery.leftAlone[0].entry,
            m_dir.file("data/.pending-move-" + std::to_string(other.pid()) + "-0"));
  // Neither entry is removed: one still belongs to a running process, the other was left alone.
  EXPECT_EQ(entriesIn(m_dir.file("data")).size(), 2u);
}

}  // namespace
}  // namespace mirovane::files
