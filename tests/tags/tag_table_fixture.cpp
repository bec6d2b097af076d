/*
 * Reads the tag table into rows in the order the store returns its records, and adds given rows
 * one by one, with no sorting or checking of ids.
 */
#include "tests/tags/tag_table_fixture.h"

#include "tests/support/gbk.h"

namespace mirovane::testing {

Rows TagTableFixture::rows() {
  Rows out;
  for (const auto& record : m_tables.records(schema::kTagTable)) {
    out.emplace_back(std::get<std::int32_t>(record.at(0)), std::get<std::int32_t>(record.at(1)),
                     utf8(std::get<std::string>(record.at(2))));
  }
  return out;
}

void TagTableFixture::append(const Rows& rows) {
  for (const auto& [parent, id, text] : rows)
    m_tables.addTag(parent, id, text);
}

}  // namespace mirovane::testing
