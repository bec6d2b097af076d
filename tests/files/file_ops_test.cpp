// Copy and move through the file layer on real files: regular files only, never replacing on
// a move, nothing left behind on failure, the cross-device path through the seam.
#include "files/file_ops.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "files/locked_files.h"
#include "tests/support/file_system_seams.h"
#include "tests/support/temp_dir.h"

namespace mirovane::files {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;
namespace fs = std::filesystem;

TEST(CopyFile, ReplacesAnExistingFileKeepsTheModeAndLeavesNoTemporary) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("a"), "new content"));
  // The mode is set by hand because a new file's mode depends on the umask: with 022 the target
  // would come out as 0644, so finding 0640 later proves that the mode came from the source.
  ASSERT_EQ(::chmod(dir.file("a").c_str(), 0640), 0);
  // The target starts out longer than the source, 19 bytes against 11. Writing over it without
  // cutting the rest would leave a tail of old bytes, and the comparison below would fail.
  ASSERT_TRUE(writeFile(dir.file("b"), "old, longer content"));
  ASSERT_EQ(copyFile(dir.file("a"), dir.file("b")), FileError::None);
  EXPECT_EQ(readFile(dir.file("b")), "new content");
  EXPECT_EQ(readFile(dir.file("a")), "new content");
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("b").c_str(), &st), 0);
  // st_mode also carries the file type bits, so the mask keeps just the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(mirovane::testing::entriesIn(dir.path()), (std::set<std::string>{"a", "b"}));
}

TEST(CopyFile, OntoItselfChangesNothing) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("a"), "keep me"));
  // The second path spells the same file differently, so comparing the two strings would not show
  // that they are one file. Emptying the target before reading the source would lose the content
  // checked next.
  EXPECT_EQ(copyFile(dir.file("a"), dir.path() + "/./a"), FileError::None);
  EXPECT_EQ(readFile(dir.file("a")), "keep me");
}

// Everything that is not a regular file, as source or in the target's place.
class NotRegular : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(m_dir.file("folder"));
    ASSERT_TRUE(writeFile(m_dir.file("folder/inside"), "x"));
    // Opening a FIFO for reading waits until a writer appears, and here none does. A copy that
    // opened its source before looking at its type would hang on this one.
    ASSERT_EQ(::mkfifo(m_dir.file("fifo").c_str(), 0600), 0);
    m_socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = m_dir.file("sock");
    // The strict comparison leaves room for the closing zero byte. string::copy does not write
    // one; it comes from addr being zeroed above.
    ASSERT_LT(path.size(), sizeof addr.sun_path);
    path.copy(addr.sun_path, path.size());
    // It is bind that creates the socket's entry in the folder. Nobody has to listen on it, since
    // the tests look at the entry's type and do not connect.
    ASSERT_EQ(::bind(m_socket, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    fs::create_directory(m_dir.file("to"));
    ASSERT_TRUE(writeFile(m_dir.file("file"), "content"));
  }
  void TearDown() override { ::close(m_socket); }
  TempDir m_dir;
  // An assertion that fails early in SetUp leaves this at -1, and TearDown still runs; close then
  // fails with EBADF and touches no other descriptor.
  int m_socket = -1;
};

TEST_F(NotRegular, AreNeverCopiedOrMovedAndNothingBlocks) {
  // Moves through this seam take the copying path although everything lies in one temporary
  // folder, so both ways of moving are held to the same refusal.
  testing::CrossDeviceFileSystem cross;
  for (const char* name : {"folder", "fifo", "sock"}) {
    SCOPED_TRACE(name);
    const std::string from = m_dir.file(name);
    const std::string to = m_dir.file(std::string("to/") + name);
    EXPECT_EQ(copyFile(from, to), FileError::NotRegularFile);
    EXPECT_EQ(moveFile(from, to), FileError::NotRegularFile);
    EXPECT_EQ(moveFile(from, to, {}, cross), FileError::NotRegularFile);
    // The refused source has to survive all three calls; for the folder, the file inside it is
    // read back after the loop as well.
    EXPECT_NE(entryKind(from), EntryKind::Missing);
  }
  EXPECT_TRUE(mirovane::testing::entriesIn(m_dir.file("to")).empty());
  EXPECT_EQ(readFile(m_dir.file("folder/inside")), "x");
  // A copy onto a folder does not put the file into it.
  EXPECT_EQ(copyFile(m_dir.file("file"), m_dir.file("folder")), FileError::NotRegularFile);
  EXPECT_EQ(mirovane::testing::entriesIn(m_dir.file("folder")), std::set<std::string>{"inside"});
}

// One row of the parameter table. The name becomes the last part of the test's name, so it may
// hold only letters, digits and underscores and must differ between rows.
struct MoveCase {
  const char* name;
  bool crossDevice;
};

class MoveFile : public ::testing::TestWithParam<MoveCase> {
 protected:
  // Gives the file system that the current parameter asks for. In the cross-device case the
  // reference points into the fixture, so it must not be kept beyond the test.
  FileSystem& system() {
    return GetParam().crossDevice ? static_cast<FileSystem&>(m_cross) : systemFileSystem();
  }
  testing::CrossDeviceFileSystem m_cross;
  TempDir m_dir;
};

TEST_P(MoveFile, MovesAndRemovesTheSource) {
  fs::create_directory(m_dir.file("to"));
  // The shift binds tighter than the bitwise or, and 12345 fits below bit 20, so the size is
  // 3145728 + 12345 = 3158073 bytes. That is an odd number, so chunks of any even size end with a
  // partial one.
  const std::string content(3 << 20 | 12345, 'x');  // several copy chunks
  ASSERT_TRUE(writeFile(m_dir.file("a"), content));
  ASSERT_EQ(moveFile(m_dir.file("a"), m_dir.file("to/a"), {}, system()), FileError::None);
  EXPECT_EQ(entryKind(m_dir.file("a")), EntryKind::Missing);
  EXPECT_EQ(readFile(m_dir.file("to/a")), content);
  // The exact listing also shows that no temporary stayed beside the target.
  EXPECT_EQ(mirovane::testing::entriesIn(m_dir.file("to")), std::set<std::string>{"a"});
}

TEST_P(MoveFile, NeverReplacesAnExistingFile) {
  fs::create_directory(m_dir.file("to"));
  ASSERT_TRUE(writeFile(m_dir.file("a"), "moving"));
  ASSERT_TRUE(writeFile(m_dir.file("to/a"), "already there"));
  // The two files hold different texts, so the reads that follow would reveal a replaced target as
  // well as a lost source.
  EXPECT_EQ(moveFile(m_dir.file("a"), m_dir.file("to/a"), {}, system()), FileError::TargetExists);
  EXPECT_EQ(readFile(m_dir.file("a")), "moving");
  EXPECT_EQ(readFile(m_dir.file("to/a")), "already there");
  EXPECT_EQ(mirovane::testing::entriesIn(m_dir.file("to")), std::set<std::string>{"a"});
}

TEST_P(MoveFile, MissingSourceFails) {
  EXPECT_EQ(moveFile(m_dir.file("missing"), m_dir.file("b"), {}, system()), FileError::Missing);
  // A move that fails for want of a source must not have created its target on the way.
  EXPECT_EQ(entryKind(m_dir.file("b")), EntryKind::Missing);
}

TEST_P(MoveFile, ALinkMovesAsALink) {
  fs::create_directory(m_dir.file("to"));
  ASSERT_TRUE(writeFile(m_dir.file("real"), "pointed at"));
  fs::create_symlink(m_dir.file("real"), m_dir.file("link"));
  // This link leads to nothing. Code that followed it would report a missing source, so the move
  // has to look at the link itself, and so does entryKind.
  fs::create_symlink(m_dir.file("nowhere"), m_dir.file("dangling"));
  for (const char* name : {"link", "dangling"}) {
    const std::string to = m_dir.file(std::string("to/") + name);
    ASSERT_EQ(moveFile(m_dir.file(name), to, {}, system()), FileError::None) << name;
    EXPECT_EQ(entryKind(to), EntryKind::SymbolicLink);
    EXPECT_EQ(entryKind(m_dir.file(name)), EntryKind::Missing);
  }
  // The stored text is compared, not the file behind it. The text is an absolute path, so the link
  // still leads to the same file from its new folder.
  EXPECT_EQ(fs::read_symlink(m_dir.file("to/link")), m_dir.file("real"));
  EXPECT_EQ(readFile(m_dir.file("real")), "pointed at");
}

// The empty first argument leaves out the prefix, and the lambda replaces the default index,
// giving names such as MoveFile.MissingSourceFails/AcrossFileSystems.
INSTANTIATE_TEST_SUITE_P(, MoveFile,
                         ::testing::Values(MoveCase{"SameFileSystem", false},
                                           MoveCase{"AcrossFileSystems", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MoveGuards, AcrossFileSystemsASourceThatCannotBeRemovedIsNotMoved) {
  TempDir dir;
  fs::create_directory(dir.file("to"));
  ASSERT_TRUE(writeFile(dir.file("a"), "stays"));
  // With this seam the copy can be made but the source cannot be removed. The move then has to
  // take its own copy back, or the file would exist twice.
  testing::SourceStuckFileSystem stuck;
  EXPECT_EQ(moveFile(dir.file("a"), dir.file("to/a"), {}, stuck), FileError::SourceKept);
  EXPECT_EQ(readFile(dir.file("a")), "stays");
  // No copy stays behind to block the next try.
  EXPECT_TRUE(mirovane::testing::entriesIn(dir.file("to")).empty());
  testing::CrossDeviceFileSystem cross;
  // The same target is used again on purpose: a copy left by the first try would make this move
  // end in TargetExists.
  EXPECT_EQ(moveFile(dir.file("a"), dir.file("to/a"), {}, cross), FileError::None);
  EXPECT_EQ(readFile(dir.file("to/a")), "stays");
}

TEST(MoveGuards, AcrossFileSystemsACopyThatDiffersFromItsSourceNeverCostsTheSource) {
  TempDir dir;
  fs::create_directory(dir.file("to"));
  ASSERT_TRUE(writeFile(dir.file("a"), "written before the copy"));
  // The seam overwrites the first seven bytes with seven others, so the source stays 23 bytes
  // long. A check of sizes would pass; only comparing the content notices the change.
  testing::SourceChangesDuringCopyFileSystem changing(dir.file("a"), "WRITTEN");
  EXPECT_EQ(moveFile(dir.file("a"), dir.file("to/a"), {}, changing), FileError::VerifyFailed);
  EXPECT_EQ(readFile(dir.file("a")), "WRITTEN before the copy");
  EXPECT_TRUE(mirovane::testing::entriesIn(dir.file("to")).empty());
}

TEST(MoveGuards, EveryCopyIsSyncedBeforeItIsUsed) {
  TempDir dir;
  fs::create_directory(dir.file("to"));
  ASSERT_TRUE(writeFile(dir.file("a"), "content"));
  // The counter is compared by difference, because other tests in the same process copy files too
  // and may already have raised it.
  const int before = copySyncCountForTesting();
  ASSERT_EQ(copyFile(dir.file("a"), dir.file("b")), FileError::None);
  EXPECT_EQ(copySyncCountForTesting(), before + 1);
  testing::CrossDeviceFileSystem cross;
  ASSERT_EQ(moveFile(dir.file("b"), dir.file("to/b"), {}, cross), FileError::None);
  // The move across file systems adds exactly one sync, for the copy it makes. The rename below
  // must leave the count where it is.
  EXPECT_EQ(copySyncCountForTesting(), before + 2);
  // A rename within one file system copies nothing.
  ASSERT_EQ(moveFile(dir.file("to/b"), dir.file("c")), FileError::None);
  EXPECT_EQ(copySyncCountForTesting(), before + 2);
}

// The real thing where the machine has a second file system at hand (a memory file system).
TEST(MoveGuards, AcrossRealFileSystemsMovesTheFileWithItsModeAndTime) {
  TempDir dir;
  std::string pattern = "/dev/shm/mirovane-test-XXXXXX";
  struct stat here {
  }, there{};
  // mkdtemp writes the chosen name over the six X characters in place, which is why the pattern is
  // a string that can be changed and is copied only afterwards.
  if (::mkdtemp(pattern.data()) == nullptr)
    GTEST_SKIP() << "no /dev/shm";
  const std::string other = pattern;
  // GTEST_SKIP and a failed ASSERT both return from the function, so the folder outside TempDir is
  // removed by a destructor that runs on those paths too.
  struct Remove {
    std::string path;
    ~Remove() { fs::remove_all(path); }
  } remove{other};
  ASSERT_EQ(::stat(dir.path().c_str(), &here), 0);
  ASSERT_EQ(::stat(other.c_str(), &there), 0);
  // Equal device numbers mean that a plain rename would do, and the test would then say nothing
  // about the copying path.
  if (here.st_dev == there.st_dev)
    GTEST_SKIP() << "/dev/shm is on the same file system";

  ASSERT_TRUE(writeFile(dir.file("a"), std::string(100000, 'a')));
  ASSERT_EQ(::chmod(dir.file("a").c_str(), 0640), 0);
  // The entries are access time, then modification time. 1000000 seconds after the epoch falls on
  // 12 January 1970, a time that a freshly written copy cannot have by chance.
  const struct timespec times[2] = {{1000000, 0}, {1000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("a").c_str(), times, 0), 0);
  // The text is relative and would lead elsewhere from the new folder. It must be carried over
  // unchanged, neither resolved nor adjusted.
  fs::create_symlink("../somewhere", dir.file("link"));
  // No seam is passed, so it is the kernel that refuses a rename between the two devices and makes
  // the copy necessary.
  ASSERT_EQ(moveFile(dir.file("a"), other + "/a"), FileError::None);
  ASSERT_EQ(moveFile(dir.file("link"), other + "/link"), FileError::None);
  EXPECT_TRUE(testing::entriesIn(dir.path()).empty());
  EXPECT_EQ(testing::entriesIn(other), (std::set<std::string>{"a", "link"}));
  EXPECT_EQ(readFile(other + "/a"), std::string(100000, 'a'));
  struct stat moved {};
  ASSERT_EQ(::stat((other + "/a").c_str(), &moved), 0);
  EXPECT_EQ(moved.st_mode & 0777, 0640u);
  EXPECT_EQ(moved.st_mtim.tv_sec, 1000000);
  EXPECT_EQ(fs::read_symlink(other + "/link"), "../somewhere");
}

TEST(MoveGuards, ATableFileInUseIsNeitherMovedNorReplacedByACopy) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("table.edb"), "table bytes"));
  ASSERT_TRUE(writeFile(dir.file("other"), "other bytes"));
  fs::create_directory(dir.file("to"));
  // From here the path counts as in use until it is unregistered below with the same path. In
  // between, both taking the file away and putting another in its place must be refused.
  registerLockedFile(dir.file("table.edb"));
  EXPECT_EQ(moveFile(dir.file("table.edb"), dir.file("to/table.edb")), FileError::LockedFile);
  EXPECT_EQ(copyFile(dir.file("other"), dir.file("table.edb")), FileError::LockedFile);
  // Copying it elsewhere is fine.
  EXPECT_EQ(copyFile(dir.file("table.edb"), dir.file("to/copy")), FileError::None);
  unregisterLockedFile(dir.file("table.edb"));
  EXPECT_EQ(readFile(dir.file("table.edb")), "table bytes");
  EXPECT_EQ(readFile(dir.file("to/copy")), "table bytes");
}

TEST(Temporaries, OnlyThoseOfDeadRunsAreRemoved) {
  TempDir dir;
  // A process that has ended: its id is free once it has been waited for.
  const pid_t dead = ::fork();
  // The child leaves through _exit, so it runs no exit handlers and does not flush output buffers
  // inherited from the test process.
  if (dead == 0)
    ::_exit(0);
  // fork returns -1 on failure, and waitpid with -1 would wait for any child, so this has to be
  // ruled out first.
  ASSERT_GT(dead, 0);
  ::waitpid(dead, nullptr, 0);
  const std::string d = std::to_string(dead);
  const std::string mine = temporaryPathFor(dir.file("filetag.txt"));
  // The extra character is the slash. A temporary in the target's own folder is on the same file
  // system, so a rename can put it in place in one step.
  ASSERT_EQ(mine.substr(0, dir.path().size() + 1), dir.path() + "/");
  // Six names that must go. Each carries the dead process's id and ends in a counter, with or
  // without -journal after it.
  const std::string stale[] = {".filetag.txt.part-" + d + "-0", ".filetag.edb.part-" + d + "-3",
                               ".filetag.edb.part-" + d + "-3-journal",
                               // As earlier builds named an export and a table being created.
                               ".filetag.txt.tmp-" + d + "-0", "taglist.edb.new-" + d + "-1",
                               "taglist.edb.new-" + d + "-1-journal"};
  // These hold the same dead id, apart from the finished file, so only their form protects them: a
  // letter where the counter belongs, no leading dot, or something other than -journal after the
  // counter.
  const std::string kept[] = {"filetag.txt", ".filetag.txt.part-" + d + "-x", "a.part-" + d + "-1",
                              ".notes.part-" + d + "-1.bak"};
  for (const std::string& name : stale)
    ASSERT_TRUE(writeFile(dir.file(name), "debris"));
  for (const std::string& name : kept)
    ASSERT_TRUE(writeFile(dir.file(name), "user file"));
  // This name has the right form, but its process, the test itself, is still running, so the file
  // must stay.
  ASSERT_TRUE(writeFile(mine, "being written"));
  EXPECT_EQ(removeStaleTemporaries(dir.path()), 6);
  std::set<std::string> expected(std::begin(kept), std::end(kept));
  // Five names remain: the four user files and the temporary of the live process.
  expected.insert(fs::path(mine).filename().string());
  EXPECT_EQ(mirovane::testing::entriesIn(dir.path()), expected);
}

}  // namespace
}  // namespace mirovane::files
