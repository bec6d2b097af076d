// Opening a large table with its records loaded on a worker: the open and the count answer
// while the load is held back, and the first operation that needs the records waits for them,
// including what another process wrote meanwhile.
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

#include "library/schema.h"
#include "library/startup.h"
#include "tests/library/library_fixture.h"

namespace mirovane::testing {
namespace {

constexpr int kRecords = 3000;

std::string hashOf(int i) {
  return "h" + std::to_string(i);
}

// A file-tag table of kRecords records in <dir>/data, made by start-up opening.
void makeLargeLibrary(const std::string& programDir) {
  std::unique_ptr<TableStore> store = makeSqliteTableStore();
  FieldDescriptionList fields = emptyFieldDescriptionList();
  ASSERT_TRUE(startupOpen(*store, fields, programDir).empty());
  ASSERT_TRUE(store->selectTable(schema::kFileTagTable));
  ASSERT_TRUE(store->beginBatch());
  for (int i = 0; i < kRecords; ++i) {
    const FieldValue values[] = {hashOf(i), "/p/" + std::to_string(i), std::string("t+")};
    ASSERT_TRUE(store->addRecord(values));
  }
  ASSERT_TRUE(store->commitBatch());
}

TEST(BackgroundLoadTest, AnswersBeforeTheLoadAndTheFirstLookupWaitsForIt) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(makeLargeLibrary(dir.path()));

  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::unique_ptr<TableStore> store = makeSqliteTableStore();
  store->setBackgroundLoading(
      {.enabled = true, .minFileBytes = 0, .beforeLoadForTesting = [gate] { gate.wait(); }});
  FieldDescriptionList fields = emptyFieldDescriptionList();
  // Returns although no table could have been read yet: the loads are held at the gate.
  ASSERT_TRUE(startupOpen(*store, fields, dir.path()).empty());
  EXPECT_EQ(store->currentTableName(), schema::kFileTagTable);
  EXPECT_EQ(store->recordCount(), kRecords);
  ASSERT_TRUE(store->selectTable(schema::kTagTable));
  EXPECT_EQ(store->recordCount(), 0);

  // Another process appends while the load is still held: the count follows at once.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<TableStore> other = makeSqliteTableStore();
    const FieldValue values[] = {std::string("late"), std::string("/late"), std::string("x+")};
    _exit(other->openTable(fileTagTablePath(dir.path())) && other->addRecord(values) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(store->selectTable(schema::kFileTagTable));
  EXPECT_EQ(store->recordCount(), kRecords + 1);
  ASSERT_TRUE(store->goToFirstRecord());
  ASSERT_TRUE(store->skip(5));
  EXPECT_EQ(store->currentRecord(), 5);

  // The first lookup comes before the load may go on; it must wait for it.
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    release.set_value();
  });
  store->goToFirstRecord();
  EXPECT_TRUE(store->findRecord({schema::kHashField, hashOf(1234)}));
  EXPECT_EQ(store->currentRecord(), 1234);
  opener.join();
  store->goToFirstRecord();
  EXPECT_TRUE(store->findRecord({schema::kHashField, std::string("late")}));
  EXPECT_EQ(store->currentRecord(), kRecords);
  EXPECT_EQ(store->readText(schema::kPathField), "/late");
  EXPECT_EQ(store->recordCount(), kRecords + 1);
}

// The position set while the load ran is kept, and reads wait for the records.
TEST(BackgroundLoadTest, ReadsAndWritesAfterTheLoadSeeEveryRecord) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(makeLargeLibrary(dir.path()));
  std::unique_ptr<TableStore> store = makeSqliteTableStore();
  store->setBackgroundLoading({.enabled = true, .minFileBytes = 0, .beforeLoadForTesting = {}});
  FieldDescriptionList fields = emptyFieldDescriptionList();
  ASSERT_TRUE(startupOpen(*store, fields, dir.path()).empty());
  ASSERT_TRUE(store->goToFirstRecord());
  ASSERT_TRUE(store->skip(kRecords - 1));
  EXPECT_EQ(store->readText(schema::kHashField), hashOf(kRecords - 1));
  const FieldValue values[] = {std::string("new"), std::string("/new"), std::string("n+")};
  ASSERT_TRUE(store->addRecord(values));
  EXPECT_EQ(store->currentRecord(), kRecords);
  store->closeAllTables();

  std::unique_ptr<TableStore> fresh = makeSqliteTableStore();
  ASSERT_TRUE(fresh->openTable(fileTagTablePath(dir.path())));
  EXPECT_EQ(fresh->recordCount(), kRecords + 1);
}

// Closing while a load is held back waits for it and leaves nothing running.
TEST(BackgroundLoadTest, CloseDuringTheLoad) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(makeLargeLibrary(dir.path()));
  std::unique_ptr<TableStore> store = makeSqliteTableStore();
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  store->setBackgroundLoading(
      {.enabled = true, .minFileBytes = 0, .beforeLoadForTesting = [gate] { gate.wait(); }});
  ASSERT_TRUE(store->openTable(fileTagTablePath(dir.path())));
  std::thread opener([&] { release.set_value(); });
  store->closeAllTables();
  opener.join();
  EXPECT_EQ(store->recordCount(), 0);
}

}  // namespace
}  // namespace mirovane::testing

namespace mirovane::testing {
namespace {

// Read in slices of 500 records over ids with gaps (purged records) and marked records: the
// same records, marks and order as a plain open, and lookups at their positions.
TEST(BackgroundLoadTest, SlicesGiveWhatAPlainOpenGives) {
  TempDir dir;
  ASSERT_NO_FATAL_FAILURE(makeLargeLibrary(dir.path()));
  const std::string path = fileTagTablePath(dir.path());
  {
    std::unique_ptr<TableStore> store = makeSqliteTableStore();
    ASSERT_TRUE(store->openTable(path));
    ASSERT_TRUE(store->beginBatch());
    for (int i = 0; i < kRecords; i += 7) {
      store->goToFirstRecord();
      ASSERT_TRUE(store->findRecord({schema::kHashField, hashOf(i)}));
      ASSERT_TRUE(store->deleteRecord());
    }
    ASSERT_TRUE(store->purgeDeletedRecords());
    for (int i = 3; i < kRecords; i += 11) {
      store->goToFirstRecord();
      if (store->findRecord({schema::kHashField, hashOf(i)})) {
        ASSERT_TRUE(store->deleteRecord());  // marked, not purged
      }
    }
    ASSERT_TRUE(store->commitBatch());
  }
  auto dumpAll = [](TableStore& store) {
    std::vector<std::string> rows;
    store.goToFirstRecord();
    for (std::int64_t i = 0, n = store.recordCount(); i < n; ++i, store.skip())
      rows.push_back(store.readText(1) + (store.isDeleted() ? "*" : "") + store.readText(2));
    return rows;
  };
  std::unique_ptr<TableStore> plain = makeSqliteTableStore();
  ASSERT_TRUE(plain->openTable(path));
  std::unique_ptr<TableStore> sliced = makeSqliteTableStore();
  sliced->setBackgroundLoading(
      {.enabled = true, .minFileBytes = 0, .beforeLoadForTesting = {}, .rowsPerSlice = 500});
  ASSERT_TRUE(sliced->openTable(path));
  const std::vector<std::string> expected = dumpAll(*plain);
  EXPECT_EQ(dumpAll(*sliced), expected);
  ASSERT_GT(expected.size(), 2000u);
  sliced->goToFirstRecord();
  ASSERT_TRUE(sliced->findRecord({schema::kHashField, hashOf(kRecords - 1)}));
  EXPECT_EQ(sliced->currentRecord(), plain->recordCount() - 1);
}

}  // namespace
}  // namespace mirovane::testing
