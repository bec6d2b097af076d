// Every commit of the store reaches the disk before it returns: counted at the engine's VFS,
// a commit that skipped its syncs (synchronous=OFF, or NORMAL's skipped journal sync) fails.
#include <gtest/gtest.h>

#include "library/schema.h"
#include "library/startup.h"
#include "tests/library/counting_vfs.h"
#include "tests/support/temp_dir.h"

namespace mirovane::testing {
namespace {

// A rollback-journal commit under synchronous=FULL syncs the journal, its header once more
// (the engine's default sector handling) and the table file.
constexpr int kSyncsPerCommit = 3;

TEST(Durability, EveryCommitSyncsTheJournalAndTheTable) {
  installCountingVfs();
  TempDir dir;
  auto store = makeSqliteTableStore();
  FieldDescriptionList fields = emptyFieldDescriptionList();
  ASSERT_TRUE(startupOpen(*store, fields, dir.path()).empty());
  const FieldValue values[] = {std::string(32, 'a'), std::string("/p"), std::string("t+")};

  int before = engineSyncCount();
  ASSERT_TRUE(store->addRecord(values));
  EXPECT_GE(engineSyncCount() - before, kSyncsPerCommit) << "a single write";

  before = engineSyncCount();
  ASSERT_TRUE(store->beginBatch());
  for (int i = 0; i < 100; ++i)
    ASSERT_TRUE(store->addRecord(values));
  ASSERT_TRUE(store->commitBatch());
  EXPECT_GE(engineSyncCount() - before, kSyncsPerCommit) << "a batch";

  before = engineSyncCount();
  ASSERT_TRUE(store->replaceField(schema::kTagsField, std::string("u+")));
  EXPECT_GE(engineSyncCount() - before, kSyncsPerCommit) << "a replace";

  // A new table is synced before it takes its place.
  before = engineSyncCount();
  ASSERT_TRUE(store->createTable(dir.file("data/other.edb"), schema::fileTagTableFields()));
  EXPECT_GE(engineSyncCount() - before, 1) << "a new table";
}

}  // namespace
}  // namespace mirovane::testing
