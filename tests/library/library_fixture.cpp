/*
 * Gives the store tests their starting state: field lists copied from the schema, a table created
 * and opened in the fixture's temporary directory, and rows appended to it. addFileTags and moveTo
 * name no table, so one must be open first.
 */
#include "tests/library/library_fixture.h"

#include "library/schema.h"

namespace mirovane::testing {

std::vector<FieldDescription> tagFields() {
  const auto fields = schema::tagTableFields();
  return {fields.begin(), fields.end()};
}

std::vector<FieldDescription> fileTagFields() {
  const auto fields = schema::fileTagTableFields();
  return {fields.begin(), fields.end()};
}

std::string StoreTest::createAndOpen(const std::string& name,
                                     const std::vector<FieldDescription>& fields) {
  const std::string path = m_dir.file(name + ".edb");
  // EXPECT, not ASSERT, because a fatal assertion cannot return from a non-void function; the path
  // comes back even after a failure.
  EXPECT_TRUE(m_store->createTable(path, fields)) << m_store->lastErrorDetail();
  EXPECT_TRUE(m_store->openTable(path)) << m_store->lastErrorDetail();
  return path;
}

void StoreTest::addFileTags(const std::vector<std::string>& hashes) {
  for (std::size_t i = 0; i < hashes.size(); ++i) {
    // Numbering restarts at 0 on each call, so a second call repeats the paths p0, p1 and so on.
    const FieldValue values[] = {hashes[i], std::string("p").append(std::to_string(i)),
                                 std::string("t").append(std::to_string(i)).append("+")};
    ASSERT_TRUE(m_store->addRecord(values)) << m_store->lastErrorDetail();
  }
}

void StoreTest::moveTo(std::int64_t position) {
  ASSERT_TRUE(m_store->goToFirstRecord());
  if (position > 0) {
    ASSERT_TRUE(m_store->skip(position));
  }
  // Steps back once whatever the value, so -1 is the only negative position that can pass the
  // final check.
  if (position < 0) {
    ASSERT_TRUE(m_store->skip(-1));
  }
  ASSERT_EQ(m_store->currentRecord(), position);
}

}  // namespace mirovane::testing
