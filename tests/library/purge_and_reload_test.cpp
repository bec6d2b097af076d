// Purging against a plain model of the table (positions are ranks, renumbered by every purge),
// and a second process changing a table while this one has it open.
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <set>

#include "library/file_tag_records.h"
#include "library/schema.h"
#include "tests/library/library_fixture.h"

namespace mirovane::testing {
namespace {

struct Row {
  std::string hash, path, tags;
  bool deleted = false;
  bool operator==(const Row&) const = default;
};

std::vector<Row> dump(TableStore& store) {
  std::vector<Row> rows;
  store.goToFirstRecord();
  for (std::int64_t i = 0, n = store.recordCount(); i < n; ++i) {
    rows.push_back({store.readText(1), store.readText(2), store.readText(3), store.isDeleted()});
    store.skip();
  }
  return rows;
}

std::vector<Row> dumpFresh(const std::string& path) {
  std::unique_ptr<TableStore> fresh = makeStoreUnderTest();
  EXPECT_TRUE(fresh->openTable(path)) << fresh->lastErrorDetail();
  return dump(*fresh);
}

Row rowOf(int i) {
  return {"h" + std::to_string(i), "p" + std::to_string(i), "t" + std::to_string(i) + "+"};
}

bool addRow(TableStore& store, const Row& row) {
  const FieldValue values[] = {row.hash, row.path, row.tags};
  return store.addRecord(values);
}

struct PurgeCase {
  const char* name;
  std::vector<int> deleteAt;  // positions marked before the purge
  bool inBatch;
  bool rollBack;  // roll the batch back instead of committing it
};

const PurgeCase kPurges[] = {
    {"none", {}, false, false},
    {"first", {0}, false, false},
    {"last", {7}, false, false},
    {"middle", {3}, false, false},
    {"several", {1, 4, 5}, false, false},
    {"all", {0, 1, 2, 3, 4, 5, 6, 7}, false, false},
    {"batch_middle_and_last", {2, 7}, true, false},
    {"batch_all", {0, 1, 2, 3, 4, 5, 6, 7}, true, false},
    {"batch_rolled_back", {0, 3, 7}, true, true},
};

class PurgeTest : public StoreTest, public ::testing::WithParamInterface<PurgeCase> {};

TEST_P(PurgeTest, RenumbersLikeTheModel) {
  const PurgeCase& c = GetParam();
  const std::string path = createAndOpen("filetag", fileTagFields());
  std::vector<Row> model;
  for (int i = 0; i < 8; ++i) {
    model.push_back(rowOf(i));
    ASSERT_TRUE(addRow(*m_store, model.back()));
  }
  // Searches first, so that the purge has to keep built indexes right.
  m_store->goToFirstRecord();
  ASSERT_TRUE(m_store->findRecord({schema::kHashField, std::string("h5")}));
  const std::vector<Row> before = model;

  if (c.inBatch) {
    ASSERT_TRUE(m_store->beginBatch());
  }
  for (int at : c.deleteAt) {
    moveTo(at);
    ASSERT_TRUE(m_store->deleteRecord());
    model[static_cast<std::size_t>(at)].deleted = true;
  }
  ASSERT_TRUE(m_store->purgeDeletedRecords());
  std::erase_if(model, [](const Row& r) { return r.deleted; });
  EXPECT_EQ(m_store->currentRecord(), 0);
  EXPECT_EQ(m_store->recordCount(), static_cast<std::int64_t>(model.size()));
  // A record added after the purge goes to the end, also inside the batch.
  model.push_back(rowOf(100));
  ASSERT_TRUE(addRow(*m_store, model.back()));
  if (c.inBatch) {
    EXPECT_EQ(dump(*m_store), model);
    if (c.rollBack) {
      m_store->rollbackBatch();
      model = before;
    } else {
      ASSERT_TRUE(m_store->commitBatch()) << m_store->lastErrorDetail();
    }
  }
  EXPECT_EQ(dump(*m_store), model);
  EXPECT_EQ(dumpFresh(path), model);
  // Every record is found at its new position, and the purged ones are gone from the index.
  for (std::size_t i = 0; i < model.size(); ++i) {
    m_store->goToFirstRecord();
    ASSERT_TRUE(m_store->findRecord({schema::kHashField, model[i].hash})) << model[i].hash;
    EXPECT_EQ(m_store->currentRecord(), static_cast<std::int64_t>(i));
    m_store->goToFirstRecord();
    ASSERT_TRUE(m_store->findRecord({schema::kPathField, model[i].path}));
    EXPECT_EQ(m_store->currentRecord(), static_cast<std::int64_t>(i));
  }
  for (int at : c.deleteAt) {
    if (c.rollBack)
      break;
    m_store->goToFirstRecord();
    EXPECT_FALSE(
        m_store->findRecord({schema::kHashField, before[static_cast<std::size_t>(at)].hash}));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PurgeTest, ::testing::ValuesIn(kPurges),
                         [](const auto& info) { return std::string(info.param.name); });

// Purges one at a time, as forgetting ticked results does, with a duplicate path in between.
TEST_F(StoreTest, RepeatedPurgesKeepOrderAndDuplicates) {
  const std::string path = createAndOpen("filetag", fileTagFields());
  std::vector<Row> model;
  for (int i = 0; i < 20; ++i) {
    model.push_back(rowOf(i));
    if (i == 10)
      model.back().path = "p3";  // two records with one path
    ASSERT_TRUE(addRow(*m_store, model.back()));
  }
  for (const char* gone : {"p3", "p19", "p0", "p3", "p7"}) {
    m_store->goToFirstRecord();
    ASSERT_TRUE(m_store->findRecord({schema::kPathField, std::string(gone)})) << gone;
    ASSERT_TRUE(m_store->deleteRecord());
    ASSERT_TRUE(m_store->purgeDeletedRecords());
    model.erase(
        std::find_if(model.begin(), model.end(), [&](const Row& r) { return r.path == gone; }));
    ASSERT_EQ(dump(*m_store), model) << gone;
  }
  EXPECT_EQ(dumpFresh(path), model);
}

// Runs work() in a child process, which must return true.
void inChildProcess(const std::function<bool()>& work) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0)
    _exit(work() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Runs change(store) in a child process with a store of its own on path.
void inOtherProcess(const std::string& path, const std::function<bool(TableStore&)>& change) {
  inChildProcess([&] {
    std::unique_ptr<TableStore> other = makeStoreUnderTest();
    const bool ok = other->openTable(path) && change(*other);
    other->closeAllTables();
    return ok;
  });
}

// Rewrites, straight in the table file, every tag string starting with `prefix` to start with
// `to` instead; true when it rewrote `expected` strings. REQUIRES: no store of this process has
// the file open.
bool rewriteStrings(const std::string& path, const std::string& prefix, const std::string& to,
                    std::int64_t expected) {
  const file_tag_records::Rewrite done = file_tag_records::rewriteTagStrings(
      path, prefix,
      [&](std::string_view before) -> std::optional<std::string> {
        if (before.substr(0, prefix.size()) != prefix)
          return std::nullopt;
        return to + std::string(before.substr(prefix.size()));
      },
      false);
  return done.ok() && done.changed == expected;
}

bool findAndRun(TableStore& store, const std::string& hash, const std::function<bool()>& then) {
  store.goToFirstRecord();
  return store.findRecord({schema::kHashField, hash}) && then();
}

struct OutsideChange {
  const char* name;
  std::function<bool(TableStore&)> change;
};

TEST_F(StoreTest, OutsideChangesAreSeenAsAFreshOpenSeesThem) {
  const std::string path = createAndOpen("filetag", fileTagFields());
  for (int i = 0; i < 10; ++i)
    ASSERT_TRUE(addRow(*m_store, rowOf(i)));
  std::vector<OutsideChange> changes = {
      {"append", [](TableStore& s) { return addRow(s, rowOf(50)) && addRow(s, rowOf(51)); }},
      {"replace_tags",
       [](TableStore& s) {
         return findAndRun(s, "h3",
                           [&] { return s.replaceField(schema::kTagsField, std::string("new+")); });
       }},
      {"replace_hash",
       [](TableStore& s) {
         return findAndRun(
             s, "h4", [&] { return s.replaceField(schema::kHashField, std::string("moved")); });
       }},
      {"mark_deleted",
       [](TableStore& s) { return findAndRun(s, "h6", [&] { return s.deleteRecord(); }); }},
      {"purge", [](TableStore& s) { return s.purgeDeletedRecords(); }},
      {"batch_of_appends_and_replaces",
       [](TableStore& s) {
         return s.beginBatch() && addRow(s, rowOf(60)) &&
                findAndRun(s, "h0",
                           [&] { return s.replaceField(schema::kPathField, std::string("q0")); }) &&
                s.commitBatch();
       }},
      {"clear", [](TableStore& s) { return s.clearTable(); }},
      {"append_after_clear", [](TableStore& s) { return addRow(s, rowOf(70)); }},
  };
  if (storeUnderTestKeepsTableFiles()) {
    changes.insert(changes.end() - 2, {"rewrite_of_some_strings", [&](TableStore& s) {
                                         s.closeAllTables();
                                         return rewriteStrings(path, "t5+", "renamed+", 1);
                                       }});
  }
  int own = 90;
  for (const OutsideChange& c : changes) {
    SCOPED_TRACE(c.name);
    // The indexes are built before each change, so the change has to reach them.
    m_store->goToFirstRecord();
    m_store->findRecord({schema::kHashField, std::string("h1")});
    ASSERT_NO_FATAL_FAILURE(inOtherProcess(path, c.change));
    ASSERT_TRUE(m_store->selectTable(schema::kFileTagTable));
    const std::vector<Row> fresh = dumpFresh(path);
    EXPECT_EQ(dump(*m_store), fresh);
    for (std::size_t i = 0; i < fresh.size(); ++i) {
      m_store->goToFirstRecord();
      ASSERT_TRUE(m_store->findRecord({schema::kHashField, fresh[i].hash})) << fresh[i].hash;
      EXPECT_EQ(m_store->currentRecord(), static_cast<std::int64_t>(i));
    }
    // This store's own write after the outside change lands after it, not over it.
    ASSERT_TRUE(addRow(*m_store, rowOf(own++)));
    EXPECT_EQ(dump(*m_store), dumpFresh(path));
  }
  m_store->goToFirstRecord();
  EXPECT_FALSE(m_store->findRecord({schema::kHashField, std::string("h4")}));
}

// A record key names its record through purges of others, this process's and another's, and
// is refused once its record is gone; positions stay ranks.
TEST_F(StoreTest, RecordKeysNameTheirRecordsAcrossPurges) {
  const std::string path = createAndOpen("filetag", fileTagFields());
  std::vector<std::int64_t> keys;
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(addRow(*m_store, rowOf(i)));
    keys.push_back(m_store->recordKey());
  }
  EXPECT_EQ(std::set<std::int64_t>(keys.begin(), keys.end()).size(), keys.size());
  moveTo(10);
  EXPECT_EQ(m_store->recordKey(), -1);
  moveTo(4);
  EXPECT_EQ(m_store->recordKey(), keys[4]);

  auto expectAt = [&](const std::vector<int>& kept) {
    for (std::size_t rank = 0; rank < kept.size(); ++rank) {
      const int i = kept[rank];
      ASSERT_TRUE(m_store->goToRecordKey(keys[static_cast<std::size_t>(i)])) << i;
      EXPECT_EQ(m_store->currentRecord(), static_cast<std::int64_t>(rank)) << i;
      EXPECT_EQ(m_store->readText(2), rowOf(i).path);
    }
  };
  auto expectGone = [&](int i) {
    moveTo(1);
    EXPECT_FALSE(m_store->goToRecordKey(keys[static_cast<std::size_t>(i)])) << i;
    EXPECT_EQ(m_store->currentRecord(), 1);
  };
  for (int at : {5, 2}) {
    moveTo(at);
    ASSERT_TRUE(m_store->deleteRecord());
  }
  ASSERT_TRUE(m_store->purgeDeletedRecords());
  expectAt({0, 1, 3, 4, 6, 7, 8, 9});
  expectGone(2);
  expectGone(5);

  ASSERT_NO_FATAL_FAILURE(inOtherProcess(path, [](TableStore& s) {
    return findAndRun(s, "h0", [&] { return s.deleteRecord() && s.purgeDeletedRecords(); }) &&
           addRow(s, rowOf(10));
  }));
  // The key is looked up in the table as it is now, without a selection in between.
  expectAt({1, 3, 4, 6, 7, 8, 9});
  expectGone(0);
  for (std::int64_t bad : {std::int64_t{0}, std::int64_t{-3}, std::int64_t{1} << 40})
    EXPECT_FALSE(m_store->goToRecordKey(bad)) << bad;
  EXPECT_EQ(dump(*m_store), dumpFresh(path));
}

}  // namespace
}  // namespace mirovane::testing

namespace mirovane::testing {
namespace {

// A change of a large share of the table leaves the rows' change stamps alone and has the other
// reader read the table whole: it must still see every row, and its later small changes too.
TEST_F(StoreTest, LargeOutsideRewriteIsSeenWhole) {
  const std::string path = createAndOpen("filetag", fileTagFields());
  ASSERT_TRUE(m_store->beginBatch());
  for (int i = 0; i < 20100; ++i)
    ASSERT_TRUE(addRow(*m_store, rowOf(i)));
  ASSERT_TRUE(m_store->commitBatch());
  m_store->goToFirstRecord();
  ASSERT_TRUE(m_store->findRecord({schema::kHashField, std::string("h7")}));
  ASSERT_NO_FATAL_FAILURE(inOtherProcess(path, [](TableStore& s) {
    bool ok = s.beginBatch();
    for (int i = 0; ok && i < 20100; ++i)
      ok = s.replaceField({schema::kHashField, "h" + std::to_string(i)}, schema::kTagsField,
                          "again" + std::to_string(i) + "+");
    return ok && s.commitBatch();
  }));
  ASSERT_TRUE(m_store->selectTable(schema::kFileTagTable));
  EXPECT_EQ(dump(*m_store), dumpFresh(path));
  ASSERT_NO_FATAL_FAILURE(inOtherProcess(path, [](TableStore& s) {
    return findAndRun(s, "h9",
                      [&] { return s.replaceField(schema::kTagsField, std::string("late+")); });
  }));
  ASSERT_TRUE(m_store->selectTable(schema::kFileTagTable));
  const std::vector<Row> seen = dump(*m_store);
  EXPECT_EQ(seen, dumpFresh(path));
  EXPECT_EQ(seen[9].tags, "late+");
  EXPECT_EQ(seen[20099].tags, "again20099+");

  // The same for a rewrite of the strings in the file, of many rows and then of one.
  if (!storeUnderTestKeepsTableFiles())
    return;
  ASSERT_NO_FATAL_FAILURE(
      inChildProcess([&] { return rewriteStrings(path, "again", "once", 20099); }));
  ASSERT_TRUE(m_store->selectTable(schema::kFileTagTable));
  EXPECT_EQ(dump(*m_store), dumpFresh(path));
  ASSERT_NO_FATAL_FAILURE(inChildProcess([&] { return rewriteStrings(path, "late", "last", 1); }));
  ASSERT_TRUE(m_store->selectTable(schema::kFileTagTable));
  const std::vector<Row> rewritten = dump(*m_store);
  EXPECT_EQ(rewritten, dumpFresh(path));
  EXPECT_EQ(rewritten[9].tags, "last+");
  EXPECT_EQ(rewritten[20099].tags, "once20099+");
}

}  // namespace
}  // namespace mirovane::testing
