// A real tag table for the tag tests, in a program directory of its own opened as at start-up,
// with the table's records as rows. Not thread-safe.
#pragma once

#include <string>
#include <tuple>
#include <vector>

#include "library/table_store.h"
#include "tests/support/store_fixture.h"

namespace mirovane::testing {

// (父ID, 本ID, 标签内容 as UTF-8) of one record.
using Row = std::tuple<int, int, std::string>;
using Rows = std::vector<Row>;

class TagTableFixture {
 public:
  // Closes everything and runs start-up opening again on the same directory, as a restart.
  void reopen() { m_tables.reopen(); }
  TableStore& store() { return *m_tables.store; }
  Rows rows();
  // Appends records as given (texts UTF-8), as another program might have written them.
  void append(const Rows& rows);

 private:
  StoreFixture m_tables;
};

}  // namespace mirovane::testing
