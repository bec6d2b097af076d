/*
 * Fills the tag tree and the file-tag table for the tagging tests and reads the table back. SetUp
 * makes the directory that makeFile writes into, so files can be written only once it has run. Tag
 * texts are given as UTF-8 and turned into GBK on their way into the tree, while record fields go
 * in and come out as they are.
 */
#include "tests/tagging/tagging_fixture.h"

#include <filesystem>
#include <ostream>

#include "library/schema.h"

namespace mirovane::tagging::testing {

void PrintTo(const FileTagRecord& r, std::ostream* os) {
  *os << "{" << r.hash << ", " << mirovane::testing::utf8(r.path) << ", "
      << mirovane::testing::utf8(r.tags) << "}";
}

TaggingTest::TaggingTest() : m_tree(new TagTree(&m_treeWidget)) {}

void TaggingTest::SetUp() {
  std::filesystem::create_directory(files());
}

int TaggingTest::addTag(int parent, const std::string& utf8Text, bool ticked) {
  const int index = m_tree->addItem(parent, gbk(utf8Text));
  if (ticked)
    m_tree->setTickState(index, 1);
  return index;
}

std::string TaggingTest::makeFile(const std::string& name, const std::string& content) {
  const std::string path = files() + "/" + name;
  EXPECT_TRUE(mirovane::testing::writeFile(path, content)) << path;
  return path;
}

std::vector<FileTagRecord> TaggingTest::records() {
  std::vector<FileTagRecord> out;
  EXPECT_TRUE(m_store->selectTable(schema::kFileTagTable));
  m_store->goToFirstRecord();
  const std::int64_t n = m_store->recordCount();
  for (std::int64_t i = 0; i < n; ++i) {
    out.push_back({m_store->readText(schema::kHashField), m_store->readText(schema::kPathField),
                   m_store->readText(schema::kTagsField)});
    m_store->skip();
  }
  return out;
}

void TaggingTest::addRecord(const FileTagRecord& r) {
  // ASSERT_TRUE leaves only this function, so the calling test runs on after a failure here.
  ASSERT_TRUE(m_store->selectTable(schema::kFileTagTable));
  const FieldValue values[] = {r.hash, r.path, r.tags};
  ASSERT_TRUE(m_store->addRecord(values));
}

}  // namespace mirovane::tagging::testing
