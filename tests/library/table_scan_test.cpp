// The read-only scan of a table file: the same records, marks and order the store shows, read
// without a store, and clear failures for files that are not tables.
#include "library/table_scan.h"

#include "library/schema.h"
#include "tests/library/library_fixture.h"

namespace mirovane::testing {
namespace {

// Writes tables through a live store and reads the same files with TableScanner while the store
// still has them open. Records from both sides become one line of text each, with position,
// deletion mark and field values, so a difference shows up in a plain comparison. Further tests
// cover integer fields, an empty table, files the scanner refuses, and adds made by the store
// around a scan.
class TableScanTest : public StoreTest {};

// Everything the scan saw, record by record, as text.
std::vector<std::string> scanAll(const std::string& path) {
  std::unique_ptr<TableScanner> scan = TableScanner::open(path);
  EXPECT_NE(scan, nullptr);
  if (!scan)
    return {};
  std::vector<std::string> rows;
  while (scan->next()) {
    // The first next() moves onto the first record, so there is a record to read here. A marked
    // record gives a row such as "3*|e|p4|t4+"; an unmarked one has a space in place of the star.
    std::string row = std::to_string(scan->position()) + (scan->deleted() ? "*" : " ");
    for (std::size_t k = 0; k < scan->fields().size(); ++k) {
      row += "|";
      row += scan->fields()[k].type == FieldType::Integer ? std::to_string(scan->integer(k))
                                                          : std::string(scan->text(k));
    }
    rows.push_back(row);
  }
  EXPECT_FALSE(scan->failure().has_value());
  EXPECT_FALSE(scan->next());  // stays at the end
  return rows;
}

// The same, read through the store.
std::vector<std::string> storeAll(TableStore& store) {
  std::vector<std::string> rows;
  // This moves the store's current record and leaves it past the end, so a caller that needs its
  // position must set it again.
  store.goToFirstRecord();
  const std::int64_t n = store.recordCount();
  for (std::int64_t i = 0; i < n; ++i) {
    std::string row = std::to_string(i) + (store.isDeleted() ? "*" : " ");
    // Store fields are numbered from 1, while scanAll counts the scanner's fields from 0.
    for (int k = 1; k <= store.fieldCount(); ++k) {
      const FieldValue v = store.readField(k);
      row += "|";
      row += std::holds_alternative<std::int32_t>(v) ? std::to_string(std::get<std::int32_t>(v))
                                                     : std::get<std::string>(v);
    }
    rows.push_back(row);
    store.skip();
  }
  return rows;
}

TEST_F(TableScanTest, GivesTheStoresRecordsInOrderAfterDeletesAndPurges) {
  const std::string path = createAndOpen("filetag", fileTagFields());
  addFileTags({"a", "b", "c", "d", "e", "f"});
  ASSERT_TRUE(m_store->deleteRecord({schema::kHashField, std::string("b")}));
  // The purge takes b out, so c, d, e and f move up to positions 1 to 4.
  ASSERT_TRUE(m_store->purgeDeletedRecords());
  ASSERT_TRUE(m_store->deleteRecord({schema::kHashField, std::string("e")}));  // marked only
  m_store->goToFirstRecord();
  // The find makes c current; the replace below has no condition and so changes just that record.
  ASSERT_TRUE(m_store->findRecord({schema::kHashField, std::string("c")}));
  ASSERT_TRUE(m_store->replaceField(schema::kTagsField, gbk("新+")));
  const std::vector<FieldValue> added = {std::string("g"), gbk("路径"), std::string("x+")};
  ASSERT_TRUE(m_store->addRecord(added));

  const std::vector<std::string> scanned = scanAll(path);
  EXPECT_EQ(scanned, storeAll(*m_store));
  // Six added, b purged and g appended makes six; e still counts because it is only marked.
  ASSERT_EQ(scanned.size(), 6u);
  EXPECT_EQ(scanned[0], "0 |a|p0|t0+");
  EXPECT_EQ(scanned[3], "3*|e|p4|t4+");
}

TEST_F(TableScanTest, ReadsIntegerFieldsAndEmptyTables) {
  const std::string path = createAndOpen("taglist", tagFields());
  EXPECT_TRUE(scanAll(path).empty());
  const std::vector<FieldValue> row = {std::int32_t{-1}, std::int32_t{2147483647}, gbk("标签")};
  ASSERT_TRUE(m_store->addRecord(row));
  EXPECT_EQ(scanAll(path), std::vector<std::string>{"0 |-1|2147483647|" + gbk("标签")});
  std::unique_ptr<TableScanner> scan = TableScanner::open(path);
  ASSERT_NE(scan, nullptr);
  ASSERT_EQ(scan->fields().size(), 3u);
  EXPECT_EQ(scan->fields()[2].name, schema::kTagTextField);
  EXPECT_EQ(scan->fields()[2].maxTextLength, schema::kTagTextWidth);
}

TEST_F(TableScanTest, RefusesFilesThatAreNotTables) {
  const std::string garbage = m_dir.file("garbage.edb");
  ASSERT_TRUE(writeFile(garbage, std::string(5000, 'x')));
  table_file::Failure failure;
  EXPECT_EQ(TableScanner::open(garbage, &failure), nullptr);
  EXPECT_EQ(failure.error, StoreError::NotATable);
  EXPECT_EQ(TableScanner::open(m_dir.file("missing.edb"), &failure), nullptr);
  EXPECT_NE(failure.error, StoreError::None);
}

// A scan holds no lock once it has ended, and writes after it are not lost.
TEST_F(TableScanTest, StoreWritesWhileAndAfterAScan) {
  const std::string path = createAndOpen("filetag", fileTagFields());
  addFileTags({"a", "b"});
  std::unique_ptr<TableScanner> scan = TableScanner::open(path);
  ASSERT_NE(scan, nullptr);
  while (scan->next()) {
  }
  // The first scanner has reached its end but still exists while the store adds this record.
  addFileTags({"c"});
  EXPECT_EQ(scanAll(path).size(), 3u);
}

}  // namespace
}  // namespace mirovane::testing
