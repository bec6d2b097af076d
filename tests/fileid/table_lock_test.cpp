// Fingerprinting the program's own open table files must leave the table store's locks alone:
// another process then writes to the same table, and both tables stay intact.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "fileid/fingerprint.h"
#include "library/startup.h"
#include "library/table_store.h"
#include "tests/fileid/file_helpers.h"
#include "tests/support/temp_dir.h"

// Handed to posix_spawn so that the writer inherits this process's environment.
extern char** environ;

namespace mirovane::fileid {
namespace {

// Whether another process sees any lock of ours on path.
bool lockedForOthers(const std::string& path) {
  // No answer from the probe counts as unlocked; the test's check for at least one lock catches a
  // probe that never works.
  return testing::lockSeenByAnotherProcess(path).value_or(false);
}

// Runs the writer program to its end and returns its exit status, 0 when the record was added. A
// failed start, a failed wait and death by a signal all give -1, which no exit status can equal.
int runWriter(const std::string& table, const std::string& hash) {
  std::vector<std::string> args = {MIROVANE_TABLE_WRITER, table, hash};
  std::vector<char*> argv;
  for (std::string& a : args) {
    // The pointers refer into args, which is complete by now and must outlive the spawn call.
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    return -1;
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// POSIX drops all of a process's record locks on a file as soon as the process closes any
// descriptor of that file, even one that had no part in the locking. Reading the store's files for
// a fingerprint could therefore free them for other writers in mid-batch, so the test records the
// locks, fingerprints, and looks again.
TEST(TableLocks, FingerprintingOpenTablesKeepsTheStoresLocks) {
  testing::TempDir programDir;
  auto store = makeSqliteTableStore();
  FieldDescriptionList fields = emptyFieldDescriptionList();
  ASSERT_TRUE(startupOpen(*store, fields, programDir.path()).empty());
  const std::string fileTag = fileTagTablePath(programDir.path());
  const std::string tagList = tagTablePath(programDir.path());

  ASSERT_TRUE(store->selectTable(schema::kTagTable));
  ASSERT_TRUE(store->addRecord(std::vector<FieldValue>{0, 0, std::string("tag")}));
  ASSERT_TRUE(store->selectTable(schema::kFileTagTable));
  ASSERT_TRUE(store->addRecord(
      std::vector<FieldValue>{std::string(32, 'a'), std::string("/first"), std::string("tag+")}));

  // Between operations the store holds no lock; inside a batch it holds its write lock.
  ASSERT_TRUE(store->beginBatch());
  std::vector<std::string> files;
  for (const std::string& table : {fileTag, tagList}) {
    // Side files that SQLite may keep beside a table, depending on its journal mode; those present
    // are tested too.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      if (std::filesystem::exists(table + suffix)) {
        files.push_back(table + suffix);
      }
    }
  }
  std::vector<bool> lockedBefore;
  for (const std::string& file : files) {
    lockedBefore.push_back(lockedForOthers(file));
  }
  ASSERT_NE(std::count(lockedBefore.begin(), lockedBefore.end(), true), 0)
      << "the store holds no lock that a careless close could drop";

  const int descriptors = testing::openDescriptorCount();
  // Repeated so that a descriptor left open per call would show: with four files it would add 20,
  // where the limit below allows 4.
  for (int round = 0; round < 5; ++round) {
    for (const std::string& file : files) {
      EXPECT_EQ(computeFingerprint(file).size(), 32u) << file;
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_EQ(lockedForOthers(files[i]), lockedBefore[i]) << files[i];
  }
  // Parked, not multiplied: at most one descriptor per file.
  EXPECT_LE(testing::openDescriptorCount(), descriptors + static_cast<int>(files.size()));

  // Ends the batch and with it the write lock, which would otherwise keep the writer from adding
  // its record.
  ASSERT_TRUE(store->commitBatch());
  ASSERT_EQ(runWriter(fileTag, std::string(32, 'b')), 0);

  ASSERT_TRUE(store->selectTable(schema::kFileTagTable));
  ASSERT_TRUE(store->addRecord(
      std::vector<FieldValue>{std::string(32, 'c'), std::string("/third"), std::string("tag+")}));
  // One record from before the batch, one from the writer and one just added.
  EXPECT_EQ(store->recordCount(), 3);
  ASSERT_TRUE(store->selectTable(schema::kTagTable));
  EXPECT_EQ(store->recordCount(), 1);
  // Closed first, so the second store reads what reached the files.
  store->closeAllTables();

  auto reopened = makeSqliteTableStore();
  ASSERT_TRUE(reopened->openTable(fileTag));
  ASSERT_TRUE(reopened->openTable(tagList));
  ASSERT_TRUE(reopened->selectTable(schema::kFileTagTable));
  EXPECT_EQ(reopened->recordCount(), 3);
  std::vector<std::string> hashes;
  ASSERT_TRUE(reopened->goToFirstRecord());
  for (int i = 0; i < 3; ++i) {
    hashes.push_back(reopened->readText(1));  // hash
    reopened->skip();
  }
  EXPECT_EQ(hashes, (std::vector<std::string>{std::string(32, 'a'), std::string(32, 'b'),
                                              std::string(32, 'c')}));
  ASSERT_TRUE(reopened->selectTable(schema::kTagTable));
  ASSERT_TRUE(reopened->goToFirstRecord());
  EXPECT_EQ(reopened->readText(3), "tag");  // the tag's text
  reopened->closeAllTables();
}

}  // namespace
}  // namespace mirovane::fileid
