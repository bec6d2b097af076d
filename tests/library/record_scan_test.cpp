// Scanning the texts of a table in one call (scanTexts): the same hits, keys and order from a
// loaded table, from one still loading (read from the file while the load is held back) and
// from the per-record way every store has, after another process's changes too; the keys of a
// scan during the load name the same records once it is done; and the errors.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>

#include "library/schema.h"
#include "tests/library/library_fixture.h"

namespace mirovane {
void PrintTo(const ScanHit& hit, std::ostream* os) {
  *os << "{" << hit.key << ", " << hit.text << "}";
}
}  // namespace mirovane

namespace mirovane::testing {
namespace {

constexpr int kRecords = 3000;

std::string pathOf(int i) {
  return "/p/" + std::to_string(i);
}

// Record i: tags "a+b+", "a+" or "c+" by i % 3. Records i % 11 == 5 are purged, which leaves
// gaps in the ids; records i % 7 == 0 stay marked deleted.
void makeLibrary(const std::string& path) {
  std::unique_ptr<TableStore> store = makeSqliteTableStore();
  ASSERT_TRUE(store->createTable(path, fileTagFields()));
  ASSERT_TRUE(store->openTable(path));
  ASSERT_TRUE(store->beginBatch());
  for (int i = 0; i < kRecords; ++i) {
    const char* tags = i % 3 == 0 ? "a+b+" : i % 3 == 1 ? "a+" : "c+";
    const FieldValue values[] = {"h" + std::to_string(i), pathOf(i), std::string(tags)};
    ASSERT_TRUE(store->addRecord(values));
  }
  for (int i = 5; i < kRecords; i += 11)
    ASSERT_TRUE(store->deleteRecord({schema::kPathField, pathOf(i)}));
  ASSERT_TRUE(store->purgeDeletedRecords());
  for (int i = 0; i < kRecords; i += 7)
    ASSERT_TRUE(store->deleteRecord({schema::kPathField, pathOf(i)}));
  ASSERT_TRUE(store->commitBatch());
}

// Runs change on a store of its own in another process.
void inOtherProcess(const std::string& path, const std::function<bool(TableStore&)>& change) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::unique_ptr<TableStore> other = makeSqliteTableStore();
    _exit(other->openTable(path) && change(*other) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// What a walk record by record over a store opened afresh gives: the reference.
std::vector<ScanHit> walk(const std::string& path, const TextTest& passes) {
  std::unique_ptr<TableStore> store = makeSqliteTableStore();
  EXPECT_TRUE(store->openTable(path));
  std::vector<ScanHit> hits;
  store->goToFirstRecord();
  for (std::int64_t i = 0, n = store->recordCount(); i < n; ++i, store->skip()) {
    if (passes(store->readText(schema::kTagsField)))
      hits.push_back({store->recordKey(), store->readText(schema::kPathField)});
  }
  return hits;
}

std::vector<std::string> texts(const std::vector<ScanHit>& hits) {
  std::vector<std::string> out;
  for (const ScanHit& hit : hits)
    out.push_back(hit.text);
  return out;
}

bool lists(const std::vector<ScanHit>& hits, const std::string& text) {
  return std::any_of(hits.begin(), hits.end(), [&](const ScanHit& h) { return h.text == text; });
}

enum class Way { Loaded, Loading, RecordByRecord };

struct Case {
  const char* name;
  TextTest passes;
  // Done by another process after the store has opened the table, before the scan.
  std::function<bool(TableStore&)> change;
  std::vector<std::string> listed;     // among the hits
  std::vector<std::string> notListed;  // not among them
  std::int64_t hits = -1;              // their number, when the case fixes it
};

bool hasA(std::string_view tags) {
  return tags.find('a') != std::string_view::npos;
}

TEST(RecordScanTest, EveryWayGivesTheSameHitsKeysAndOrder) {
  TempDir dir;
  const std::string original = dir.file("original.edb");
  ASSERT_NO_FATAL_FAILURE(makeLibrary(original));
  const int purged = (kRecords - 5 + 10) / 11;
  const std::vector<Case> cases = {
      {"marked deleted records are listed too",
       hasA,
       nullptr,
       {pathOf(0), pathOf(21)},
       {pathOf(5), pathOf(2)},
       -1},
      {"no match", [](std::string_view) { return false; }, nullptr, {}, {}, 0},
      {"every record matches",
       [](std::string_view) { return true; },
       nullptr,
       {},
       {},
       kRecords - purged},
      {"another process appends",
       hasA,
       [](TableStore& s) {
         const FieldValue values[] = {std::string("late"), std::string("/late"), std::string("a+")};
         return s.addRecord(values);
       },
       {"/late"},
       {},
       -1},
      {"another process replaces",
       hasA,
       [](TableStore& s) {
         return s.replaceField({schema::kPathField, pathOf(1)}, schema::kTagsField,
                               std::string("c+")) &&
                s.replaceField({schema::kPathField, pathOf(2)}, schema::kTagsField,
                               std::string("a+"));
       },
       {pathOf(2)},
       {pathOf(1)},
       -1},
      {"another process marks and purges",
       hasA,
       [](TableStore& s) {
         return s.deleteRecord({schema::kPathField, pathOf(4)}) &&
                s.deleteRecord({schema::kPathField, pathOf(3)}) && s.purgeDeletedRecords();
       },
       {pathOf(6)},
       {pathOf(0), pathOf(3), pathOf(4)},
       -1},
      {"another process marks",
       hasA,
       [](TableStore& s) {
         return s.deleteRecord({schema::kPathField, pathOf(4)});
       },
       {pathOf(4)},
       {},
       -1},
  };
  for (const Case& c : cases) {
    for (Way way : {Way::Loaded, Way::Loading, Way::RecordByRecord}) {
      SCOPED_TRACE(std::string(c.name) + ", way " + std::to_string(static_cast<int>(way)));
      const std::string path = dir.file("copy.edb");
      std::filesystem::copy_file(original, path, std::filesystem::copy_options::overwrite_existing);

      std::promise<void> release;
      std::shared_future<void> gate = release.get_future().share();
      auto loadBegan = std::make_shared<std::atomic<bool>>(false);
      std::unique_ptr<TableStore> store = makeSqliteTableStore();
      if (way == Way::Loading) {
        // Small slices, so that the file is read on several threads.
        store->setBackgroundLoading({.enabled = true,
                                     .minFileBytes = 0,
                                     .beforeLoadForTesting =
                                         [gate, loadBegan] {
                                           // Bounded: a scan that waited for the load would
                                           // otherwise never return.
                                           gate.wait_for(std::chrono::seconds(10));
                                           *loadBegan = true;
                                         },
                                     .scanSliceBytes = 16 << 10});
      }
      ASSERT_TRUE(store->openTable(path));
      if (c.change) {
        ASSERT_NO_FATAL_FAILURE(inOtherProcess(path, c.change));
      }

      std::optional<std::vector<ScanHit>> hits =
          way == Way::RecordByRecord
              ? store->TableStore::scanTexts(schema::kTagsField, c.passes, schema::kPathField)
              : store->scanTexts(schema::kTagsField, c.passes, schema::kPathField);
      EXPECT_FALSE(*loadBegan) << "the scan waited for the load";
      ASSERT_TRUE(hits.has_value());
      const std::vector<ScanHit> expected = walk(path, c.passes);
      EXPECT_EQ(texts(*hits), texts(expected));
      EXPECT_EQ(*hits, expected);  // the keys too
      for (const std::string& text : c.listed)
        EXPECT_TRUE(lists(*hits, text)) << text;
      for (const std::string& text : c.notListed)
        EXPECT_FALSE(lists(*hits, text)) << text;
      if (c.hits >= 0) {
        EXPECT_EQ(static_cast<std::int64_t>(hits->size()), c.hits);
      }
      // Left past the end, as a walk over every record leaves it.
      EXPECT_EQ(store->currentRecord(), store->recordCount());

      release.set_value();
      // Each key names its record once the load is done.
      for (std::size_t i = 0; i < hits->size(); i += 97) {
        ASSERT_TRUE(store->goToRecordKey((*hits)[i].key)) << i;
        EXPECT_EQ(store->readText(schema::kPathField), (*hits)[i].text);
      }
    }
  }
}

// Found while the table loads, written after: the write reaches the record found.
TEST(RecordScanTest, AKeyFoundDuringTheLoadDeletesItsRecordAfterIt) {
  TempDir dir;
  const std::string path = dir.file("filetag.edb");
  ASSERT_NO_FATAL_FAILURE(makeLibrary(path));
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  std::unique_ptr<TableStore> store = makeSqliteTableStore();
  store->setBackgroundLoading({.enabled = true,
                               .minFileBytes = 0,
                               .beforeLoadForTesting = [gate] { gate.wait(); },
                               .scanSliceBytes = 16 << 10});
  ASSERT_TRUE(store->openTable(path));
  const std::optional<std::vector<ScanHit>> hits = store->scanTexts(
      schema::kPathField, [](std::string_view p) { return p == "/p/2999"; }, schema::kHashField);
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(texts(*hits), std::vector<std::string>{"h2999"});
  release.set_value();
  ASSERT_TRUE(store->goToRecordKey(hits->front().key));
  ASSERT_TRUE(store->deleteRecord());
  ASSERT_TRUE(store->purgeDeletedRecords());
  store->closeAllTables();

  const std::vector<ScanHit> left = walk(path, [](std::string_view) { return true; });
  EXPECT_FALSE(lists(left, "/p/2999"));
  EXPECT_TRUE(lists(left, "/p/2998"));
}

// Enough records for a loaded table's texts to be judged on several threads: the hits still
// come in record order, each once.
TEST(RecordScanTest, ALargeLoadedTableGivesItsHitsInOrder) {
  TempDir dir;
  const std::string path = dir.file("filetag.edb");
  constexpr int kMany = 200000;
  {
    std::unique_ptr<TableStore> store = makeSqliteTableStore();
    ASSERT_TRUE(store->createTable(path, fileTagFields()));
    ASSERT_TRUE(store->openTable(path));
    ASSERT_TRUE(store->beginBatch());
    for (int i = 0; i < kMany; ++i) {
      const FieldValue values[] = {std::string(), std::to_string(i),
                                   std::string(i % 5 == 0 ? "a+" : "b+")};
      ASSERT_TRUE(store->addRecord(values));
    }
    ASSERT_TRUE(store->commitBatch());
  }
  std::unique_ptr<TableStore> store = makeSqliteTableStore();
  ASSERT_TRUE(store->openTable(path));
  const std::optional<std::vector<ScanHit>> hits =
      store->scanTexts(schema::kTagsField, hasA, schema::kPathField);
  ASSERT_TRUE(hits.has_value());
  ASSERT_EQ(hits->size(), static_cast<std::size_t>(kMany / 5));
  for (std::size_t i = 0; i < hits->size(); ++i) {
    if ((*hits)[i].text != std::to_string(i * 5)) {
      ADD_FAILURE() << "hit " << i << " is " << (*hits)[i].text;
      break;
    }
  }
  EXPECT_EQ(hits, store->TableStore::scanTexts(schema::kTagsField, hasA, schema::kPathField));
}

TEST(RecordScanTest, FailuresAreTheStoresOwn) {
  TempDir dir;
  const std::string path = dir.file("filetag.edb");
  ASSERT_NO_FATAL_FAILURE(makeLibrary(path));
  auto yes = [](std::string_view) { return true; };
  for (bool recordByRecord : {false, true}) {
    SCOPED_TRACE(recordByRecord ? "record by record" : "the store's own");
    std::unique_ptr<TableStore> store = makeSqliteTableStore();
    auto scan = [&](FieldRef test, FieldRef give) {
      return recordByRecord ? store->TableStore::scanTexts(test, yes, give)
                            : store->scanTexts(test, yes, give);
    };
    EXPECT_FALSE(scan(schema::kTagsField, schema::kPathField).has_value());
    EXPECT_EQ(store->lastError(), StoreError::NoCurrentTable);

    ASSERT_TRUE(store->openTable(path));
    struct Bad {
      FieldRef test;
      FieldRef give;
    };
    for (const Bad& bad : {Bad{"nosuch", schema::kPathField}, Bad{schema::kTagsField, "nosuch"},
                           Bad{0, 2}, Bad{3, 4}}) {
      ASSERT_TRUE(store->goToFirstRecord());
      EXPECT_FALSE(scan(bad.test, bad.give).has_value());
      EXPECT_EQ(store->lastError(), StoreError::InvalidArgument);
    }
    // Fields by number and by a name in other case are found.
    std::optional<std::vector<ScanHit>> hits = scan(3, "HASH");
    ASSERT_TRUE(hits.has_value());
    EXPECT_EQ(hits->front().text, "h0");
  }
}

// An integer field reads as "", as readTextView gives it.
TEST(RecordScanTest, IntegerFieldsReadAsEmptyTexts) {
  TempDir dir;
  const std::string path = dir.file("taglist.edb");
  std::unique_ptr<TableStore> store = makeSqliteTableStore();
  ASSERT_TRUE(store->createTable(path, tagFields()));
  ASSERT_TRUE(store->openTable(path));
  for (int i = 1; i <= 3; ++i) {
    const FieldValue values[] = {std::int32_t{0}, std::int32_t{i}, "t" + std::to_string(i)};
    ASSERT_TRUE(store->addRecord(values));
  }
  auto empty = [](std::string_view s) { return s.empty(); };
  const std::optional<std::vector<ScanHit>> byText = store->scanTexts(2, empty, 3);
  ASSERT_TRUE(byText.has_value());
  EXPECT_EQ(texts(*byText), (std::vector<std::string>{"t1", "t2", "t3"}));
  const std::optional<std::vector<ScanHit>> ofInteger = store->scanTexts(
      3, [](std::string_view s) { return s == "t2"; }, 1);
  ASSERT_TRUE(ofInteger.has_value());
  EXPECT_EQ(texts(*ofInteger), std::vector<std::string>{""});
  EXPECT_EQ(store->TableStore::scanTexts(2, empty, 3), byText);
}

}  // namespace
}  // namespace mirovane::testing
