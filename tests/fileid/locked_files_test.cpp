/*
 * Checks that reading a file does not lose a lock this process holds on it. A POSIX record lock
 * goes as soon as the process closes any descriptor of that file, so descriptors of registered
 * files are parked instead of closed until the file is unregistered. The tests take a lock with
 * HeldLock, read the file through the fingerprint or mapped file calls, and then ask another
 * process whether the lock is still there. The last test covers the other way to keep locks: a
 * thread with its own descriptor table.
 */
#include "files/locked_files.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "fileid/bulk_fingerprint.h"
#include "fileid/fingerprint.h"
#include "fileid/mapped_file.h"
#include "files/file_layer.h"
#include "tests/fileid/file_helpers.h"
#include "tests/fileid/reference_md5.h"
#include "tests/support/temp_dir.h"

namespace mirovane::fileid {
namespace {

using files::isLockedFile;
using files::parkedDescriptorCountForTesting;
using files::registerLockedFile;
using files::unregisterLockedFile;

// Holds a write lock on a whole file, as the table store's database engine does.
class HeldLock {
 public:
  // The zeroed length makes the lock reach to the end of the file, however long it is. F_SETLK
  // does not wait, so a lock held elsewhere shows as locked() being false.
  explicit HeldLock(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    m_locked = m_fd >= 0 && ::fcntl(m_fd, F_SETLK, &lock) == 0;
  }
  // Closing the descriptor is also what gives up the lock.
  ~HeldLock() {
    if (m_fd >= 0) {
      ::close(m_fd);
    }
  }
  // A copy would close the same descriptor a second time.
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;
  bool locked() const { return m_locked; }

 private:
  int m_fd;
  bool m_locked = false;
};

// Asks another process whether our lock on path is still there.
bool lockSeen(const std::string& path) {
  // A probe that could not ask fails the test here, so the false returned below cannot pass for a
  // lock that is really gone.
  const std::optional<bool> seen = testing::lockSeenByAnotherProcess(path);
  EXPECT_TRUE(seen.has_value()) << "probe could not ask";
  return seen.value_or(false);
}

class LockGuardTest : public ::testing::Test {
 protected:
  // The registry belongs to the whole process, so entries left behind would carry over into later
  // tests. Some tests have unregistered a path themselves by now, so a second call for the same
  // path has to be harmless.
  void TearDown() override {
    for (const std::string& path : m_registered) {
      unregisterLockedFile(path);
    }
  }
  void registerFile(const std::string& path) {
    registerLockedFile(path);
    m_registered.push_back(path);
  }

  testing::TempDir m_dir;
  std::vector<std::string> m_registered;
};

TEST_F(LockGuardTest, WithoutRegistrationAFingerprintDropsTheLock) {
  // The hazard itself, so that the tests below are known to be able to fail.
  const std::string path = m_dir.file("plain");
  ASSERT_TRUE(testing::writePatternFile(path, 5000));
  HeldLock lock(path);
  ASSERT_TRUE(lock.locked());
  // Proves that the lock was visible before the fingerprint, so its absence afterwards is due to
  // the fingerprint alone.
  ASSERT_TRUE(lockSeen(path));
  EXPECT_FALSE(computeFingerprint(path).empty());
  EXPECT_FALSE(lockSeen(path));
}

TEST_F(LockGuardTest, FingerprintsOfRegisteredFilesKeepTheirLocks) {
  const struct {
    const char* name;
    std::size_t size;
  } cases[] = {{"small.edb", 5000}, {"large.edb", 250000}, {"empty.edb", 0}};
  // The sizes take three routes: 5000 bytes hashed whole, 250000 sampled, and a file with nothing
  // to read.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = m_dir.file(c.name);
    ASSERT_TRUE(testing::writePatternFile(path, c.size));
    registerFile(path);
    HeldLock lock(path);
    ASSERT_TRUE(lock.locked());
    // Repeated, because later passes run when a descriptor of the file may already be parked.
    for (int i = 0; i < 3; ++i) {
      // Same default seed as the file was written with, so these are the file's bytes.
      const std::string bytes = testing::patternBytes(c.size);
      EXPECT_EQ(computeFingerprint(path),
                testing::referenceMd5(
                    c.size < 100000 ? bytes : bytes.substr(0, 100) + bytes.substr(c.size - 100)));
    }
    EXPECT_TRUE(lockSeen(path));
  }
}

// Unregistered files skip the registry's lock; registered ones must be told from them however
// many are registered, and after one of them goes again.
TEST_F(LockGuardTest, EveryOneOfManyRegisteredFilesKeepsItsLock) {
  std::vector<std::string> paths;
  for (int i = 0; i < 12; ++i) {
    paths.push_back(m_dir.file("t" + std::to_string(i) + ".edb"));
    ASSERT_TRUE(testing::writePatternFile(paths.back(), 3000));
    registerFile(paths.back());
  }
  const std::string plain = m_dir.file("plain");
  ASSERT_TRUE(testing::writePatternFile(plain, 3000));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    for (const std::string& path : {paths.front(), paths[5], paths.back()}) {
      // Lives for one pass of the loop, so one file at a time is locked.
      HeldLock lock(path);
      ASSERT_TRUE(lock.locked());
      EXPECT_FALSE(computeFingerprint(path).empty());
      // An unregistered file read in between must not disturb the lock on the registered one.
      EXPECT_FALSE(computeFingerprint(plain).empty());
      EXPECT_TRUE(lockSeen(path)) << path;
    }
    // Down to a few registered files for the second round.
    for (int i = 1; i < 11; ++i) {
      // Leaves 0, 5 and 11 registered, the three files checked in each round, so round two runs
      // with 3 entries instead of 12.
      if (i != 5)
        unregisterLockedFile(paths[static_cast<std::size_t>(i)]);
    }
  }
}

TEST_F(LockGuardTest, CompanionsAreRecognisedByNameAndFilesRegisteredBeforeTheyExist) {
  const std::string db = m_dir.file("filetag.edb");
  // With no file there yet, there is no device or inode number to note; the file has to be
  // recognised later by other means.
  registerFile(db);  // not there yet
  ASSERT_TRUE(testing::writePatternFile(db, 3000));
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    SCOPED_TRACE(suffix);
    // The companions are never registered themselves; their protection comes from the base name,
    // for example filetag.edb-wal from filetag.edb.
    const std::string companion = db + suffix;
    ASSERT_TRUE(testing::writePatternFile(companion, 4096));
    HeldLock lock(companion);
    ASSERT_TRUE(lock.locked());
    EXPECT_FALSE(computeFingerprint(companion).empty());
    EXPECT_TRUE(lockSeen(companion));
  }
  HeldLock lock(db);
  EXPECT_FALSE(computeFingerprint(db).empty());
  EXPECT_TRUE(lockSeen(db));

  // A similar name of an unregistered base is not protected.
  const std::string other = m_dir.file("other.edb-wal");
  ASSERT_TRUE(testing::writePatternFile(other, 100));
  struct stat st {};
  ASSERT_EQ(::stat(other.c_str(), &st), 0);
  // Both the file's stat data and its path are handed over, and neither may match an entry.
  EXPECT_FALSE(isLockedFile(st, other));
}

TEST_F(LockGuardTest, OneParkedDescriptorPerFileAndNoneAfterUnregistering) {
  const std::string path = m_dir.file("t.edb");
  ASSERT_TRUE(testing::writePatternFile(path, 150000));
  // Starting values, so that descriptors opened by other parts of the process do not matter.
  const int parked = parkedDescriptorCountForTesting();
  const int descriptors = testing::openDescriptorCount();
  registerFile(path);
  for (int i = 0; i < 50; ++i) {
    computeFingerprint(path);
  }
  // Fifty fingerprints leave one descriptor, not fifty: the parked one is used again or the number
  // would grow with each call.
  EXPECT_EQ(parkedDescriptorCountForTesting(), parked + 1);
  EXPECT_EQ(testing::openDescriptorCount(), descriptors + 1);
  // Unregistering closes the parked descriptor, so it would also drop a lock still held on the
  // file; none is held here.
  unregisterLockedFile(path);
  EXPECT_EQ(parkedDescriptorCountForTesting(), parked);
  EXPECT_EQ(testing::openDescriptorCount(), descriptors);
}

TEST_F(LockGuardTest, ObjectOpenedBeforeRegistrationIsParkedAtClose) {
  const std::string path = m_dir.file("late.edb");
  ASSERT_TRUE(testing::writePatternFile(path, 1000));
  // Opened while the file is still unknown to the registry, so whether to park the descriptor has
  // to be decided at close, not at open.
  const ObjectHandle h = mapped_file::open(path, mapped_file::kReadOnly);
  ASSERT_NE(h, 0u);
  registerFile(path);
  HeldLock lock(path);
  mapped_file::close(h);
  EXPECT_TRUE(lockSeen(path));
}

TEST_F(LockGuardTest, RegisteredFileIsNeverEmptiedByAnOpen) {
  const std::string path = m_dir.file("keep.edb");
  ASSERT_TRUE(testing::writePatternFile(path, 1000));
  registerFile(path);
  // Creating anew would cut an existing file to nothing; for a registered file the open is refused
  // with handle 0.
  EXPECT_EQ(mapped_file::open(path, mapped_file::kCreateAlways), 0u);
  EXPECT_EQ(std::filesystem::file_size(path), 1000u);
}

// A thread with a descriptor table of its own reads any file, a locked one too, and closes it
// without dropping a lock taken through the process's table; it may open files only to read.
TEST_F(LockGuardTest, AThreadWithItsOwnDescriptorTableReadsWithoutDroppingLocks) {
  // Locked but not registered, so nothing but the thread's own table can keep this lock.
  const std::string locked = m_dir.file("held.edb");
  const std::string registered = m_dir.file("registered.edb");
  ASSERT_TRUE(testing::writePatternFile(locked, 5000));
  ASSERT_TRUE(testing::writePatternFile(registered, 3000));
  registerFile(registered);
  HeldLock lockA(locked);
  HeldLock lockB(registered);
  ASSERT_TRUE(lockA.locked() && lockB.locked());
  bool own = false;
  std::string printA, printB;
  int writeErrno = 0;
  bool wrote = true;
  std::thread reader([&] {
    // The second call checks that asking again on the same thread still reports success.
    own = files::useOwnDescriptorTable() && files::useOwnDescriptorTable();
    printA = fingerprintByReading(locked);
    printB = fingerprintByReading(registered);
    const auto written = files::openFile(m_dir.file("new"), O_WRONLY | O_CREAT);
    wrote = written.has_value();
    // errno belongs to the thread, so it must be copied here, before another call can change it.
    writeErrno = errno;
    if (written)
      files::closeFile(*written);
  });
  // The plain variables written by the thread are read only after this join.
  reader.join();
  if (!own)
    GTEST_SKIP() << "the system refuses a thread its own descriptor table";
  EXPECT_EQ(printA, testing::referenceMd5(testing::patternBytes(5000)));
  EXPECT_EQ(printB, testing::referenceMd5(testing::patternBytes(3000)));
  EXPECT_TRUE(lockSeen(locked));
  EXPECT_TRUE(lockSeen(registered));
  EXPECT_FALSE(wrote);
  EXPECT_EQ(writeErrno, EPERM);
  // The refusal must come before the file is created, not after.
  EXPECT_FALSE(std::filesystem::exists(m_dir.file("new")));
  // Nothing was parked for the shared table by the thread's opens.
  EXPECT_EQ(parkedDescriptorCountForTesting(), 0);
}

}  // namespace
}  // namespace mirovane::fileid
