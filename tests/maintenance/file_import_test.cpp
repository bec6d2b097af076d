// The file-tag import through the table file alone (TableFileWriter) against the same import
// through the table store: the same rows, stamps and counters in the file, the same export, the
// same records for a store that opens the result or had the table open all along; a failed
// import leaves the file as it was.
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "library/schema.h"
#include "library/table_file_writer.h"
#include "library/table_reading.h"
#include "maintenance/text_export.h"
#include "maintenance/text_import.h"
#include "tests/support/gbk.h"
#include "tests/support/temp_dir.h"

namespace mirovane::maintenance {
namespace {

using testing::gbk;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

namespace fs = std::filesystem;

// Texts are held as UTF-8 and turned into GBK where they enter a table (makeTable) or an import
// file (importText). The default comparison lets the parameterised test recognise a case whose
// file equals its table.
struct Row {
  std::string hash;
  std::string path;  // UTF-8
  std::string tags;  // UTF-8
  bool operator==(const Row&) const = default;
};

std::string hashOf(int i) {
  // Room for 32 hex digits and the terminating zero; hashOf(10) gives thirty zeros followed by
  // "0a".
  char buffer[33];
  std::snprintf(buffer, sizeof buffer, "%032x", i);
  return buffer;
}

// A file-tag table at path holding rows; the records at positions in purge are added, marked
// deleted and purged (gaps in the ids), those in marks stay marked deleted.
void makeTable(const std::string& path, const std::vector<Row>& rows,
               const std::vector<int>& purge = {}, const std::vector<int>& marks = {}) {
  // An ASSERT here ends this helper alone: the calling test is marked as failed but runs on with
  // whatever table exists by then.
  auto store = makeSqliteTableStore();
  const auto fields = schema::fileTagTableFields();
  ASSERT_TRUE(store->createTable(path, fields));
  ASSERT_TRUE(store->openTable(path));
  ASSERT_TRUE(store->beginBatch());
  for (const Row& row : rows) {
    const std::vector<FieldValue> values = {row.hash, gbk(row.path), gbk(row.tags)};
    ASSERT_TRUE(store->addRecord(values));
  }
  ASSERT_TRUE(store->commitBatch());
  // Positions count from the first record anew for every entry, and nothing is purged until the
  // loop is done, so entries refer to the table as it was filled and may come in any order, as in
  // {9, 3}.
  for (int p : purge) {
    store->goToFirstRecord();
    ASSERT_TRUE(store->skip(p));
    ASSERT_TRUE(store->deleteRecord());
  }
  if (!purge.empty()) {
    ASSERT_TRUE(store->purgeDeletedRecords());
  }
  // Runs after the purge, so these positions count the surviving records. With 3 and 9 purged out
  // of ten, position 1 is still hash 1, but position 3 would be hash 4.
  for (int p : marks) {
    store->goToFirstRecord();
    ASSERT_TRUE(store->skip(p));
    ASSERT_TRUE(store->deleteRecord());
  }
}

// Writes the header line and the rows without quoting, so a row's texts must hold no comma, quote
// or line break. An empty hash gives a line that starts with the comma.
std::string importText(const std::vector<Row>& rows) {
  std::string text = std::string(schema::kHashField) + "," + schema::kPathField + "," +
                     schema::kTagsField + "\r\n";
  for (const Row& row : rows)
    text += row.hash + "," + gbk(row.path) + "," + gbk(row.tags) + "\r\n";
  return text;
}

// The expectation does not stop the caller: a failed check is reported with its description and
// still handed back.
CheckedImport check(const std::string& file) {
  const auto fields = schema::fileTagTableFields();
  CheckedImport checked = readAndCheck(file, ImportTarget::FileTags, fields);
  EXPECT_EQ(checked.error.fault, ImportFault::None) << describeImportError(checked.error, fields);
  return checked;
}

ApplyResult importThroughStore(const std::string& table, const std::string& file) {
  auto store = makeSqliteTableStore();
  EXPECT_TRUE(store->openTable(table));
  return applyImport(*store, ImportTarget::FileTags, check(file));
}

// Opens the writer first and checks the file against the schema before applying it. The import
// table works on the writer, so the writer is declared first and destroyed last.
ApplyResult importThroughFile(const std::string& table, const std::string& file) {
  StartupProblem problem;
  auto writer = TableFileWriter::open(table, schema::fileTagTableFields(), &problem);
  EXPECT_NE(writer, nullptr) << problem.detail;
  // The expectation above has already failed the test; returning here avoids dereferencing null.
  if (!writer)
    return {};
  auto target = fileImportTable(*writer);
  return applyImport(*target, ImportTarget::FileTags, writer->fields(), check(file));
}

// Every row of the file as the engine holds it, stamps and the state row included.
std::vector<std::string> fileRows(const std::string& path) {
  // Reads through SQLite directly, so the comparison depends on neither of the two import paths.
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  // typeof tells apart values that would print alike, such as a blob and a text, and hex shows the
  // stored GBK bytes without any decoding. Ordering by id makes two files comparable row by row.
  for (const char* sql :
       {"SELECT id, deleted, typeof(f1), f1, typeof(f2), hex(f2), typeof(f3), hex(f3), ver "
        "FROM records ORDER BY id",
        "SELECT 'state', generation, seq, count FROM state"}) {
    sqlite3_stmt* st = nullptr;
    // If preparing fails, st stays null: stepping it then yields no row and finalizing it does
    // nothing, so the loop passes on to the next query.
    EXPECT_EQ(sqlite3_prepare_v2(db, sql, -1, &st, nullptr), SQLITE_OK);
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string row;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        // SQLite returns a null pointer for an SQL NULL, from which a std::string must not be
        // built. The text is copied at once because the next step invalidates the pointer.
        const auto* text = sqlite3_column_text(st, c);
        // The separator keeps columns from running together: 1 and 23 differ from 12 and 3.
        row += std::string(text ? reinterpret_cast<const char*>(text) : "NULL") + "|";
      }
      rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
  }
  // Comes after both statements are finalized, since SQLite refuses to close a connection that
  // still has open ones.
  sqlite3_close(db);
  return rows;
}

std::string exportOf(const std::string& table, const std::string& out) {
  StartupProblem problem;
  auto scan = openTableForReading(table, schema::fileTagTableFields(), &problem);
  EXPECT_NE(scan, nullptr);
  if (!scan)
    return {};
  EXPECT_TRUE(exportScan(*scan, out).ok());
  scan.reset();
  return readFile(out);
}

using StoredRecords = std::vector<std::tuple<bool, std::string, std::string, std::string>>;

// Walks marked records too and keeps their deleted flag, so a lost or added mark shows up in a
// comparison. Field numbers start at 1: hash, path, tags.
StoredRecords recordsIn(TableStore& store) {
  StoredRecords records;
  store.goToFirstRecord();
  for (std::int64_t p = 0, n = store.recordCount(); p < n; ++p, store.skip()) {
    records.emplace_back(store.isDeleted(), store.readText(1), store.readText(2),
                         store.readText(3));
  }
  return records;
}

// Uses a new store, so the result comes from the file and not from what an already open store
// remembers.
StoredRecords recordsOf(const std::string& table) {
  auto store = makeSqliteTableStore();
  EXPECT_TRUE(store->openTable(table));
  return recordsIn(*store);
}

struct Case {
  const char* name;
  std::vector<Row> table;
  std::vector<Row> file;
  std::vector<int> purge = {};
  std::vector<int> marks = {};
};

// Covers from up to but not including to. Hash and path depend on the number alone, so two calls
// over the same numbers differ in nothing but the tags.
std::vector<Row> numbered(int from, int to, const std::string& tags) {
  std::vector<Row> rows;
  for (int i = from; i < to; ++i)
    rows.push_back({hashOf(i), "/d/照片/" + std::to_string(i) + ".jpg", tags});
  return rows;
}

std::vector<Case> cases() {
  const std::string h1 = hashOf(1), h2 = hashOf(2), h3 = hashOf(3);
  std::vector<Case> all;
  all.push_back({"EmptyTable",
                 {},
                 {{h1, "/d/a.jpg", "旅行+"}, {h1, "/d/b.jpg", "照片+"}, {"", "/d/c", "甲+"}}});
  // The file lists h2 before h1, the reverse of the table. It brings new tags for h2, a new path
  // alone for h1, empty hashes with a known and an unknown path, and a new hash twice.
  all.push_back({"MergeOverExisting",
                 {{h1, "/d/a.jpg", "旅行+"}, {h2, "/d/b.jpg", "照片+"}, {"", "/d/x", "乙+"}},
                 {{h2, "/e/b.jpg", "旅行+照片+"},
                  {h1, "/e/a.jpg", "旅行+"},
                  {"", "/d/x", "丙+"},
                  {"", "/d/y", "丙+"},
                  {h3, "/d/c.jpg", "甲+"},
                  {h3, "/d/c2.jpg", "乙+"}}});
  all.push_back({"DuplicateHashesInTable",
                 {{h1, "/d/a.jpg", "甲+"}, {h2, "/d/b.jpg", "乙+"}, {h1, "/d/a2.jpg", "丙+"}},
                 {{h1, "/d/z.jpg", "丁+"}, {h1, "/d/z.jpg", "戊+"}}});
  // Hash 9 is purged before the import, hash 2 is still there and hash 50 never was. After the
  // purge of position 3, ids and positions no longer run in step.
  all.push_back({"GapsAndMarks",
                 numbered(0, 10, "甲+"),
                 {{hashOf(9), "/p", "乙+"}, {hashOf(2), "/p", "乙+"}, {hashOf(50), "/p", "丙+"}},
                 {9, 3},
                 {1}});
  {
    // So many rewritten rows that the change is written wholesale (the generation rises).
    Case many{"ManyUpdates", numbered(0, 24000, "甲+"), numbered(0, 24000, "乙+"), {}, {}};
    // One hash the table lacks, so the large rewrite also has to append.
    many.file.push_back({hashOf(99999), "/new", "丙+"});
    all.push_back(std::move(many));
  }
  // Hashes 100 to 199 get other tags; the remaining 2900 records are not named in the file.
  all.push_back({"SomeUpdatesOfMany", numbered(0, 3000, "甲+"), numbered(100, 200, "乙+")});
  all.push_back({"NothingChanges", numbered(0, 5, "甲+"), numbered(0, 5, "甲+")});
  return all;
}

// GoogleTest finds this by argument lookup, so it must stay in the namespace of Case. Failures
// then print the name instead of a dump of the struct.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

class FileImportTest : public ::testing::TestWithParam<Case> {};

TEST_P(FileImportTest, WritesWhatTheStoreWrites) {
  const Case& c = GetParam();
  TempDir dir;
  // The store finds the table by its name, which is its file's.
  fs::create_directories(dir.file("store"));
  fs::create_directories(dir.file("file"));
  const std::string viaStore = dir.file("store/filetag.edb");
  const std::string viaFile = dir.file("file/filetag.edb");
  const std::string file = dir.file("filetag.txt");
  // Built once and copied, so both imports start from identical bytes, ids and stamps included.
  makeTable(viaStore, c.table, c.purge, c.marks);
  fs::copy_file(viaStore, viaFile);
  ASSERT_TRUE(writeFile(file, importText(c.file)));

  // A store that has the table open while the import runs, as a window would.
  auto window = makeSqliteTableStore();
  ASSERT_TRUE(window->openTable(viaFile));
  // Read before either import runs, so the same store can later be asked whether it notices the
  // change.
  const StoredRecords before = recordsIn(*window);

  const ApplyResult expected = importThroughStore(viaStore, file);
  const ApplyResult got = importThroughFile(viaFile, file);
  ASSERT_EQ(expected.error.fault, ImportFault::None);
  ASSERT_EQ(got.error.fault, ImportFault::None) << got.error.detail;
  EXPECT_EQ(got.counts.records, expected.counts.records);
  EXPECT_EQ(got.counts.added, expected.counts.added);
  EXPECT_EQ(got.counts.updated, expected.counts.updated);
  EXPECT_EQ(got.counts.unchanged, expected.counts.unchanged);

  // The strictest comparison: ids, deleted marks, value types, row stamps and the state row must
  // all match, not just the visible records.
  EXPECT_EQ(fileRows(viaFile), fileRows(viaStore));
  EXPECT_EQ(exportOf(viaFile, dir.file("a.txt")), exportOf(viaStore, dir.file("b.txt")));
  const StoredRecords stored = recordsOf(viaStore);
  EXPECT_EQ(recordsOf(viaFile), stored);
  // The open store takes the import in as it takes in another store's commit.
  EXPECT_EQ(recordsIn(*window), stored);
  // True for NothingChanges, where the import must leave the records exactly as they were.
  if (c.file == c.table) {
    EXPECT_EQ(stored, before);
  }
  // SQLite would take a leftover rollback journal as a sign of an interrupted write, and the next
  // opener could undo the import.
  EXPECT_FALSE(fs::exists(viaFile + "-journal"));
}

// The case name becomes part of the test name, so it must be unique and made of letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, FileImportTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Delegates to the file's import table, failing the nth append or tag write.
class FailingTable final : public ImportTable {
 public:
  FailingTable(ImportTable& inner, int failAt) : m_inner(inner), m_failAt(failAt) {}
  bool begin() override { return m_inner.begin(); }
  bool commit() override { return m_inner.commit(); }
  void rollback() override { m_inner.rollback(); }
  bool clear() override { return m_inner.clear(); }
  bool forEachFileTag(const FileTagVisit& each) override { return m_inner.forEachFileTag(each); }
  bool addRecord(std::span<const FieldValue> values) override {
    // Appends and tag writes share one counter. The failing call is counted but never reaches the
    // inner table, and later calls would pass through again.
    return ++m_calls != m_failAt && m_inner.addRecord(values);
  }
  bool writeTags(std::int64_t position, std::string_view tags) override {
    return ++m_calls != m_failAt && m_inner.writeTags(position, tags);
  }
  // A fixed text, so the test can see that the detail in the import's result comes from the table.
  std::string failureDetail() const override { return "failed on purpose"; }

 private:
  ImportTable& m_inner;
  int m_failAt;
  int m_calls = 0;
};

TEST(FileImportFailureTest, FailureLeavesTheFileAsItWasAndTheNextImportWorks) {
  TempDir dir;
  fs::create_directories(dir.file("expected"));
  const std::string table = dir.file("filetag.edb");
  const std::string expected = dir.file("expected/filetag.edb");
  const std::string file = dir.file("filetag.txt");
  // Position 5 is purged, so hash 5 is missing from the table although the import file names it.
  makeTable(table, numbered(0, 40, "甲+"), {5});
  fs::copy_file(table, expected);
  // Updates first, then appends: the failure comes after writes of both kinds.
  std::vector<Row> rows = numbered(0, 30, "乙+");
  for (const Row& row : numbered(1000, 1040, "丙+"))
    rows.push_back(row);
  ASSERT_TRUE(writeFile(file, importText(rows)));
  const std::string bytes = readFile(table);
  // The file has 70 rows, 30 with hashes from the table's range and 40 with new ones. With one
  // write per row, 1 fails at the very start, 29 and 35 on the way, and 70 at the last row.
  for (const int failAt : {1, 29, 35, 70}) {
    SCOPED_TRACE(failAt);
    StartupProblem problem;
    auto writer = TableFileWriter::open(table, schema::fileTagTableFields(), &problem);
    ASSERT_NE(writer, nullptr);
    auto inner = fileImportTable(*writer);
    FailingTable failing(*inner, failAt);
    const ApplyResult result =
        applyImport(failing, ImportTarget::FileTags, writer->fields(), check(file));
    EXPECT_EQ(result.error.fault, ImportFault::StoreFailed);
    EXPECT_EQ(result.error.detail, "failed on purpose");
    // The writer is still alive here, so the rollback must be complete when applyImport returns,
    // not when the writer is destroyed. The next round also relies on these unchanged bytes.
    EXPECT_EQ(readFile(table), bytes);
    EXPECT_FALSE(fs::exists(table + "-journal"));
  }
  // A file changed after its check is refused before anything is written.
  {
    StartupProblem problem;
    auto writer = TableFileWriter::open(table, schema::fileTagTableFields(), &problem);
    ASSERT_NE(writer, nullptr);
    // The check must come before the rewrite below: the import then holds results for contents the
    // file no longer has.
    const CheckedImport checked = check(file);
    ASSERT_TRUE(writeFile(file, importText(numbered(0, 3, "丁+"))));
    auto target = fileImportTable(*writer);
    EXPECT_EQ(applyImport(*target, ImportTarget::FileTags, writer->fields(), checked).error.fault,
              ImportFault::FileChanged);
    EXPECT_EQ(readFile(table), bytes);
    // Puts the full import file back for the two imports that follow.
    ASSERT_TRUE(writeFile(file, importText(rows)));
  }
  // The same writer type then imports it whole, as the store does.
  ASSERT_EQ(importThroughFile(table, file).error.fault, ImportFault::None);
  ASSERT_EQ(importThroughStore(expected, file).error.fault, ImportFault::None);
  // Includes stamps and the state row, so the failed attempts must not have used up any numbers
  // either.
  EXPECT_EQ(fileRows(table), fileRows(expected));
  EXPECT_EQ(recordsOf(table), recordsOf(expected));
}

TEST(FileImportFailureTest, WriterRefusesWhatTheOpenersRefuse) {
  TempDir dir;
  StartupProblem problem;
  EXPECT_EQ(TableFileWriter::open(dir.file("missing.edb"), schema::fileTagTableFields(), &problem),
            nullptr);
  EXPECT_EQ(problem.reason, StartupReason::Missing);
  // A table of ours with other fields (the tag table) is not written as a file-tag table.
  const std::string tags = dir.file("taglist.edb");
  auto store = makeSqliteTableStore();
  const auto tagFields = schema::tagTableFields();
  ASSERT_TRUE(store->createTable(tags, tagFields));
  // Taken before the refused open, to show that merely trying to open the table writes nothing to
  // it.
  const std::string bytes = readFile(tags);
  EXPECT_EQ(TableFileWriter::open(tags, schema::fileTagTableFields(), &problem), nullptr);
  EXPECT_EQ(readFile(tags), bytes);
  // A foreign database is left as it is.
  const std::string foreign = dir.file("foreign.edb");
  ASSERT_TRUE(writeFile(foreign, "not a database at all, only text"));
  EXPECT_EQ(TableFileWriter::open(foreign, schema::fileTagTableFields(), &problem), nullptr);
  EXPECT_EQ(readFile(foreign), "not a database at all, only text");
}

}  // namespace
}  // namespace mirovane::maintenance
