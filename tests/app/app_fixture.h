// A real store in a temporary program directory, filled through the program's own start-up
// opening, for the window and summary tests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "library/startup.h"
#include "library/table_store.h"
#include "tests/support/store_fixture.h"
#include "tests/support/temp_dir.h"

namespace mirovane::testing {

// Appends n tag records (parent -1, own index i, text "t<i>") to taglist.
inline void addTags(TableStore& store, int n) {
  ASSERT_TRUE(store.selectTable(schema::kTagTable));
  for (int i = 0; i < n; ++i) {
    const FieldValue values[] = {std::int32_t{-1}, std::int32_t{i}, "t" + std::to_string(i)};
    ASSERT_TRUE(store.addRecord(values));
  }
}

// Appends n file-tag records to filetag.
inline void addFiles(TableStore& store, int n) {
  ASSERT_TRUE(store.selectTable(schema::kFileTagTable));
  for (int i = 0; i < n; ++i) {
    const std::string hash = std::string(31, 'a') + static_cast<char>('0' + i % 10);
    const FieldValue values[] = {hash, "/tmp/f" + std::to_string(i), std::string("t0+")};
    ASSERT_TRUE(store.addRecord(values));
  }
}

// Creates both tables in programDir and fills them, then closes them again.
inline void prepareTables(const std::string& programDir, int tags, int files) {
  std::unique_ptr<TableStore> store = openProgramTables(programDir);
  addTags(*store, tags);
  addFiles(*store, files);
  store->closeAllTables();
}

}  // namespace mirovane::testing
