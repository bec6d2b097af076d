// The writer over the table file alone: its commit reaches the disk before it returns, and a
// writer killed anywhere in its transaction (while pages spill from its cache or while it
// commits) leaves a table that opens with exactly the last commit's records.
#include "library/table_file_writer.h"

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "library/schema.h"
#include "library/startup.h"
#include "library/table_reading.h"
#include "tests/library/counting_vfs.h"
#include "tests/support/temp_dir.h"

namespace mirovane::testing {
namespace {

constexpr int kSyncsPerCommit = 3;  // journal, its header again, the table (as the store's)
constexpr int kBefore = 10;

std::string makeTable(const TempDir& dir) {
  const std::string path = dir.file("filetag.edb");
  auto store = makeSqliteTableStore();
  EXPECT_TRUE(store->createTable(path, schema::fileTagTableFields()));
  EXPECT_TRUE(store->openTable(path));
  for (int i = 0; i < kBefore; ++i) {
    const FieldValue values[] = {std::string(32, 'a'), "/p/" + std::to_string(i),
                                 std::string("t+")};
    EXPECT_TRUE(store->addRecord(values));
  }
  return path;
}

std::unique_ptr<TableFileWriter> openWriter(const std::string& path) {
  StartupProblem problem;
  auto writer = TableFileWriter::open(path, schema::fileTagTableFields(), &problem);
  EXPECT_NE(writer, nullptr) << problem.detail;
  return writer;
}

// Rows of full width, so that a large transaction spills from the writer's page cache.
bool addRows(TableFileWriter& writer, int rows) {
  for (int i = 0; i < rows; ++i) {
    const FieldValue values[] = {std::string(32, 'b'), std::string(200, 'p'),
                                 std::string(511, 'x') + "+"};
    if (!writer.addRecord(values))
      return false;
  }
  return true;
}

std::int64_t recordsInStore(const std::string& path) {
  auto store = makeSqliteTableStore();
  EXPECT_TRUE(store->openTable(path)) << store->lastErrorDetail();
  return store->recordCount();
}

TEST(TableFileWriterDurability, CommitSyncsTheJournalAndTheTable) {
  installCountingVfs();
  TempDir dir;
  const std::string path = makeTable(dir);
  auto writer = openWriter(path);
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(writer->begin());
  ASSERT_TRUE(addRows(*writer, 100));
  const int before = engineSyncCount();
  ASSERT_TRUE(writer->commit());
  EXPECT_GE(engineSyncCount() - before, kSyncsPerCommit);
  writer.reset();
  EXPECT_EQ(recordsInStore(path), kBefore + 100);
}

TEST(TableFileWriterDurability, KilledWriterLeavesTheLastCommit) {
  installCountingVfs();
  constexpr int kRows = 30000;  // about 22 MB of rows, beyond the writer's page cache
  for (const int killAt : {1, 2, 40, 400, 1200, 1500}) {
    SCOPED_TRACE(killAt);
    TempDir dir;
    const std::string path = makeTable(dir);
    const pid_t child = ::fork();
    if (child == 0) {
      auto writer = openWriter(path);
      if (!writer || !writer->begin())
        ::_exit(3);
      killAtDatabaseWrite(killAt);
      if (!addRows(*writer, kRows) || !writer->commit())
        ::_exit(4);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const bool killed = WIFSIGNALED(status);
    ASSERT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
    // The first writes come from the cache spilling mid-transaction, long before the commit.
    if (killAt <= 400) {
      EXPECT_TRUE(killed);
    }
    const std::int64_t expected = killed ? kBefore : kBefore + kRows;
    // Every opener: the examination every opener makes (it rolls a hot journal back), a reader
    // and the store.
    EXPECT_EQ(examineTable(path, schema::fileTagTableFields()), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(path + "-journal"));
    StartupProblem problem;
    auto scan = openTableForReading(path, schema::fileTagTableFields(), &problem);
    ASSERT_NE(scan, nullptr) << problem.detail;
    std::int64_t read = 0;
    while (scan->next())
      ++read;
    EXPECT_EQ(scan->failure(), std::nullopt);
    EXPECT_EQ(read, expected);
    scan.reset();
    EXPECT_EQ(recordsInStore(path), expected);
    // And the writer itself writes on from there.
    auto writer = openWriter(path);
    ASSERT_NE(writer, nullptr);
    ASSERT_TRUE(writer->begin());
    ASSERT_TRUE(addRows(*writer, 1));
    ASSERT_TRUE(writer->commit());
    writer.reset();
    EXPECT_EQ(recordsInStore(path), expected + 1);
  }
}

}  // namespace
}  // namespace mirovane::testing
