/*
 * Builds the store through the program's own start-up opening, then fills and reads the tables
 * through the plain store interface. The helpers select their table first, so they leave it
 * current for whatever the test does next.
 */
#include "tests/support/store_fixture.h"

#include <gtest/gtest.h>

#include "tests/support/gbk.h"

namespace mirovane::testing {

std::unique_ptr<TableStore> openProgramTables(const std::string& programDir) {
  std::unique_ptr<TableStore> store = makeSqliteTableStore();
  FieldDescriptionList fields = emptyFieldDescriptionList();
  const auto problems = startupOpen(*store, fields, programDir);
  // Non-fatal, so the caller still gets a store to work with after the failure is noted.
  EXPECT_TRUE(problems.empty()) << "start-up opening failed in " << programDir;
  return store;
}

void StoreFixture::reopen() {
  // The old store closes its tables before the new one opens them; the object itself is destroyed
  // by the assignment.
  store->closeAllTables();
  store = openProgramTables(dir.path());
}

void StoreFixture::addTag(int parent, int id, std::string_view text) {
  // A failed ASSERT leaves just this helper; the calling test runs on.
  ASSERT_TRUE(store->selectTable(schema::kTagTable));
  const std::vector<FieldValue> values{parent, id, gbk(text)};
  ASSERT_TRUE(store->addRecord(values)) << store->lastErrorDetail();
}

void StoreFixture::addFileTag(std::string_view hash, std::string_view path, std::string_view tags) {
  ASSERT_TRUE(store->selectTable(schema::kFileTagTable));
  const std::vector<FieldValue> values{gbk(hash), gbk(path), gbk(tags)};
  ASSERT_TRUE(store->addRecord(values)) << store->lastErrorDetail();
}

Records StoreFixture::records(const char* table) {
  Records out;
  if (!store->selectTable(table)) {
    ADD_FAILURE() << "cannot select " << table;
    return out;
  }
  store->goToFirstRecord();
  const auto count = store->recordCount();
  for (std::int64_t r = 0; r < count; ++r) {
    std::vector<FieldValue> record;
    // Fields are numbered from 1, so the last one is fieldCount() itself.
    for (int f = 1; f <= store->fieldCount(); ++f)
      record.push_back(store->readField(f));
    out.push_back(std::move(record));
    store->skip();
  }
  return out;
}

}  // namespace mirovane::testing
