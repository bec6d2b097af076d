// What survives: reopening, a process killed at any moment, and other connections to the
// same file.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "library/schema.h"
#include "tests/library/library_fixture.h"
#include "tests/support/file_size_limit.h"

namespace mirovane::testing {
namespace {

FieldValue hashOf(int i) {
  return std::string("h").append(std::to_string(i));
}

// Reads every record's hash in table order.
std::vector<std::string> hashes(TableStore& store) {
  std::vector<std::string> result;
  store.goToFirstRecord();
  const std::int64_t count = store.recordCount();
  for (std::int64_t i = 0; i < count; ++i) {
    result.push_back(store.readText(1));
    store.skip();
  }
  return result;
}

TEST_F(StoreTest, ReopenedTableHoldsTheSameRecords) {
  const std::string path = createAndOpen("filetag", fileTagFields());
  addFileTags({"a", "b", "c"});
  m_store->goToFirstRecord();
  m_store->skip();
  ASSERT_TRUE(m_store->deleteRecord());
  ASSERT_TRUE(m_store->writeField(schema::kPathField, gbk("/盘/文件")));
  m_store->closeAllTables();

  auto reopened = makeSqliteTableStore();
  ASSERT_TRUE(reopened->openTable(path));
  EXPECT_EQ(hashes(*reopened), (std::vector<std::string>{"a", "b", "c"}));
  reopened->goToFirstRecord();
  reopened->skip();
  EXPECT_TRUE(reopened->isDeleted());
  EXPECT_EQ(reopened->readText(2), gbk("/盘/文件"));
  reopened->skip();
  EXPECT_FALSE(reopened->isDeleted());
}

// Runs body in a child process that reports progress through a pipe, waits for `after`
// reports, then kills it with SIGKILL. Returns the last progress value read.
int killChildAfter(int after, const std::function<void(int reportFd)>& body) {
  int fds[2];
  if (pipe(fds) != 0)
    return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    body(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  int last = -1;
  int value = 0;
  for (int i = 0; i < after && read(fds[0], &value, sizeof value) == sizeof value; ++i)
    last = value;
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(fds[0]);
  return last;
}

void report(int fd, int value) {
  if (write(fd, &value, sizeof value) != sizeof value)
    _exit(2);
}

TEST_F(StoreTest, ProcessKilledInsideABatchLeavesTheTableAsBefore) {
  const std::string path = createAndOpen("filetag", fileTagFields());
  addFileTags({"before1", "before2"});
  m_store->closeAllTables();

  killChildAfter(3, [&](int fd) {
    auto store = makeSqliteTableStore();
    if (!store->openTable(path) || !store->beginBatch())
      _exit(1);
    store->goToFirstRecord();
    store->writeField(schema::kHashField, std::string("changed"));
    for (int i = 0;; ++i) {
      const FieldValue values[] = {hashOf(i), std::string(180, 'p'), std::string(300, 't')};
      store->addRecord(values);
      if (i % 2000 == 1999)
        report(fd, i);
    }
  });

  ASSERT_TRUE(m_store->openTable(path));
  EXPECT_EQ(hashes(*m_store), (std::vector<std::string>{"before1", "before2"}));
  addFileTags({"after"});
  EXPECT_EQ(m_store->recordCount(), 3);
}

// A batch's rows reach the file when it commits: a kill during that write leaves the table
// as before the batch or with all of it, nothing in between.
TEST_F(StoreTest, ProcessKilledWhileABatchCommitsLeavesBeforeOrAfter) {
  const std::string path = createAndOpen("filetag", fileTagFields());
  addFileTags({"before1", "before2"});
  m_store->closeAllTables();
  constexpr int kAdded = 30000;

  const int reported = killChildAfter(1, [&](int fd) {
    auto store = makeSqliteTableStore();
    if (!store->openTable(path) || !store->beginBatch())
      _exit(1);
    store->goToFirstRecord();
    store->writeField(schema::kHashField, std::string("changed"));
    for (int i = 0; i < kAdded; ++i) {
      const FieldValue values[] = {hashOf(i), std::string(180, 'p'), std::string(300, 't')};
      store->addRecord(values);
    }
    report(fd, 1);
    store->commitBatch();
    report(fd, 2);
    pause();
  });
  ASSERT_EQ(reported, 1);

  ASSERT_TRUE(m_store->openTable(path));
  const std::vector<std::string> found = hashes(*m_store);
  if (found.size() == 2) {
    EXPECT_EQ(found, (std::vector<std::string>{"before1", "before2"}));
  } else {
    ASSERT_EQ(found.size(), static_cast<std::size_t>(2 + kAdded));
    EXPECT_EQ(found[0], "changed");
    EXPECT_EQ(found[1], "before2");
    EXPECT_EQ(found.back(), std::get<std::string>(hashOf(kAdded - 1)));
  }
}

// Runs body in a child process whose files may not grow past limitBytes (writes beyond fail
// as on a full disk); returns its exit status, 0 when body returned true.
int runWithFileSizeLimit(rlim_t limitBytes, const std::function<bool()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    const FileSizeLimit limit(limitBytes);
    if (!limit.active())
      _exit(3);
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(StoreTest, AWriteFailureBreaksTheBatchAndLeavesTheTableAsBefore) {
  const std::string path = createAndOpen("filetag", fileTagFields());
  addFileTags({"before1", "before2"});
  m_store->closeAllTables();

  const int status = runWithFileSizeLimit(1 << 20, [&] {
    auto store = makeSqliteTableStore();
    if (!store->openTable(path) || !store->beginBatch())
      return false;
    store->goToFirstRecord();
    store->writeField(schema::kHashField, std::string("changed"));
    for (int i = 0; i < 5000; ++i) {
      const FieldValue values[] = {hashOf(i), std::string(180, 'p'), std::string(300, 't')};
      store->addRecord(values);
    }
    // The rows do not fit under the limit: the commit fails and restores the table.
    if (store->commitBatch() || store->recordCount() != 2)
      return false;
    store->goToFirstRecord();
    if (store->readText(1) != "before1")
      return false;
    // A single write that fails leaves the table as it was, too.
    const FieldValue big[] = {std::string("new"), std::string(180, 'p'), std::string(512, 't')};
    for (int i = 0; i < 3000; ++i) {
      if (!store->addRecord(big))
        return store->recordCount() == 2 + i && store->currentRecord() == 1 + i;
    }
    return false;  // the limit never hit
  });
  ASSERT_EQ(status, 0);

  ASSERT_TRUE(m_store->openTable(path));
  std::vector<std::string> found = hashes(*m_store);
  ASSERT_GE(found.size(), 2u);
  EXPECT_EQ(found[0], "before1");
  EXPECT_EQ(found[1], "before2");
}

// Failures of an operation's own (no record, wrong kind, unknown field) inside a batch change
// nothing and leave the batch usable.
TEST_F(StoreTest, AnOperationFailingInsideABatchLeavesTheBatchUsable) {
  const std::string path = createAndOpen("filetag", fileTagFields());
  addFileTags({"a"});
  ASSERT_TRUE(m_store->beginBatch());
  addFileTags({"b"});
  EXPECT_FALSE(m_store->writeField("nosuch", std::string("x")));
  EXPECT_FALSE(m_store->replaceField({schema::kHashField, std::int32_t{1}}, schema::kHashField,
                                     std::string("x")));
  const FieldValue wrongKind[] = {std::int32_t{5}};
  EXPECT_FALSE(m_store->addRecord(wrongKind));
  m_store->skip();
  EXPECT_FALSE(m_store->deleteRecord());  // past the end
  addFileTags({"c"});
  ASSERT_TRUE(m_store->replaceField({schema::kHashField, std::string("b")}, schema::kHashField,
                                    std::string("B")));
  ASSERT_TRUE(m_store->commitBatch());

  auto other = makeSqliteTableStore();
  ASSERT_TRUE(other->openTable(path));
  EXPECT_EQ(hashes(*other), (std::vector<std::string>{"a", "B", "c"}));
}

TEST_F(StoreTest, EveryOperationThatReturnedSurvivesAKill) {
  const std::string path = createAndOpen("filetag", fileTagFields());
  m_store->closeAllTables();

  const int lastReported = killChildAfter(200, [&](int fd) {
    auto store = makeSqliteTableStore();
    if (!store->openTable(path))
      _exit(1);
    for (int i = 0;; ++i) {
      const FieldValue values[] = {hashOf(i), std::string("p"), std::string("t+")};
      if (!store->addRecord(values))
        _exit(1);
      report(fd, i);
    }
  });
  ASSERT_GE(lastReported, 199);

  ASSERT_TRUE(m_store->openTable(path));
  const std::vector<std::string> found = hashes(*m_store);
  ASSERT_GE(found.size(), static_cast<std::size_t>(lastReported + 1));
  for (std::size_t i = 0; i < found.size(); ++i) {
    ASSERT_EQ(found[i], std::get<std::string>(hashOf(static_cast<int>(i))));
  }
}

TEST_F(StoreTest, TwoStoresOnOneFileSeeEachOthersCommits) {
  const std::string path = createAndOpen("filetag", fileTagFields());
  addFileTags({"a", "b"});
  auto other = makeSqliteTableStore();
  ASSERT_TRUE(other->openTable(path));
  EXPECT_EQ(other->readText(1), "a");  // block of rows now cached in the other store

  // Appends and in-place changes here, seen there by the next select / go to first / find.
  addFileTags({"c"});
  m_store->goToFirstRecord();
  ASSERT_TRUE(m_store->writeField(schema::kHashField, std::string("A")));
  ASSERT_TRUE(other->selectTable("filetag"));
  EXPECT_EQ(other->recordCount(), 3);
  EXPECT_EQ(hashes(*other), (std::vector<std::string>{"A", "b", "c"}));
  other->goToFirstRecord();
  EXPECT_TRUE(other->findRecord({schema::kHashField, std::string("c")}));

  // A purge there shrinks the table here; a position past the new end is clamped.
  ASSERT_TRUE(other->deleteRecord({schema::kHashField, std::string("A")}));
  ASSERT_TRUE(other->deleteRecord({schema::kHashField, std::string("b")}));
  ASSERT_TRUE(other->purgeDeletedRecords());
  m_store->goToFirstRecord();
  EXPECT_EQ(m_store->recordCount(), 1);
  EXPECT_EQ(m_store->readText(1), "c");
  // A write here after their change lands on the current state, not on a stale count.
  addFileTags({"d"});
  ASSERT_TRUE(other->goToFirstRecord());
  EXPECT_EQ(hashes(*other), (std::vector<std::string>{"c", "d"}));

  // A clear there: reading here after go to first record yields nothing.
  ASSERT_TRUE(other->clearTable());
  m_store->goToFirstRecord();
  EXPECT_EQ(m_store->recordCount(), 0);
  EXPECT_EQ(m_store->readText(1), "");
}

TEST_F(StoreTest, AWriterWaitsForAShortBatchElsewhere) {
  const std::string path = createAndOpen("filetag", fileTagFields());
  auto other = makeSqliteTableStore();
  ASSERT_TRUE(other->openTable(path));
  ASSERT_TRUE(other->beginBatch());
  const FieldValue values[] = {std::string("theirs")};
  ASSERT_TRUE(other->addRecord(values));
  std::thread committer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other->commitBatch();
  });
  const FieldValue mine[] = {std::string("mine")};
  EXPECT_TRUE(m_store->addRecord(mine)) << m_store->lastErrorDetail();
  committer.join();
  EXPECT_EQ(hashes(*m_store), (std::vector<std::string>{"theirs", "mine"}));
}

TEST_F(StoreTest, AWriterGivesUpOnABatchHeldTooLong) {
  m_store = makeSqliteTableStore({.busyTimeoutMs = 50});
  const std::string path = createAndOpen("filetag", fileTagFields());
  auto other = makeSqliteTableStore();
  ASSERT_TRUE(other->openTable(path));
  ASSERT_TRUE(other->beginBatch());
  const FieldValue values[] = {std::string("x")};
  EXPECT_FALSE(m_store->addRecord(values));
  EXPECT_EQ(m_store->lastError(), StoreError::Busy);
  EXPECT_EQ(m_store->recordCount(), 0);
  other->rollbackBatch();
  EXPECT_TRUE(m_store->addRecord(values));
  EXPECT_EQ(m_store->recordCount(), 1);
}

}  // namespace
}  // namespace mirovane::testing
