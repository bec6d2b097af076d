// The file-tag record rules on a real store: sequences of rules in one batch, records sharing
// a hash, re-pointing a record another program changed meanwhile.
#include "library/file_tag_records.h"

#include <gtest/gtest.h>

#include <tuple>

#include "library/schema.h"
#include "tests/library/library_fixture.h"

namespace mirovane::testing {
namespace {

namespace rules = file_tag_records;
using Row = std::tuple<std::string, std::string, std::string>;

// Each test gets its own file-tag table and works on it through m_store. Records are written and
// compared as (hash, path, tags) in table order, so an expectation on rows() also checks which of
// several matching records a rule chose.
class FileTagRecordsTest : public StoreTest {
 protected:
  // A fatal failure here keeps the test body from running, so no test works without a selected
  // table.
  void SetUp() override {
    createAndOpen(schema::kFileTagTable, fileTagFields());
    ASSERT_TRUE(m_store->selectTable(schema::kFileTagTable));
  }
  // Values are positional and must follow the table's field order. A failed ASSERT leaves only
  // this helper; the test goes on, marked as failed.
  void add(const Row& row) {
    const FieldValue values[] = {std::get<0>(row), std::get<1>(row), std::get<2>(row)};
    ASSERT_TRUE(m_store->addRecord(values));
  }
  // Field numbers start at 1 here. Reading moves the store's current record, so don't call this
  // between finding a record and a rule that acts on the current one.
  std::vector<Row> rows() {
    std::vector<Row> out;
    m_store->goToFirstRecord();
    for (std::int64_t i = 0; i < m_store->recordCount(); ++i, m_store->skip()) {
      out.emplace_back(m_store->readText(1), m_store->readText(2), m_store->readText(3));
    }
    return out;
  }
};

TEST_F(FileTagRecordsTest, ReplaceOrAddFindsTheFirstRecordOfTheContent) {
  add({"h1", "/a", "x+"});
  add({"h2", "/b", "y+"});
  add({"h1", "/c", "z+"});  // a second record of the same content, as an import may leave
  EXPECT_EQ(rules::replaceOrAdd(*m_store, "h1", "/new", "q+"), rules::Change::Replaced);
  EXPECT_EQ(rules::replaceOrAdd(*m_store, "h3", "/d", "w+"), rules::Change::Added);
  // The same call again replaces what the first added.
  EXPECT_EQ(rules::replaceOrAdd(*m_store, "h3", "/e", "v+"), rules::Change::Replaced);
  // Replacing changes the tags alone: "/new" and "/e" appear nowhere, and the second h1 record
  // keeps "z+".
  EXPECT_EQ(rows(),
            (std::vector<Row>{
                {"h1", "/a", "q+"}, {"h2", "/b", "y+"}, {"h1", "/c", "z+"}, {"h3", "/d", "v+"}}));
  EXPECT_EQ(rules::tagsOf(*m_store, "h2"), "y+");
  EXPECT_EQ(rules::tagsOf(*m_store, "h9"), std::nullopt);
}

TEST_F(FileTagRecordsTest, ForgetTakesEveryRecordOfTheContentAndALaterFindMissesThem) {
  add({"h1", "/a", "x+"});
  add({"h2", "/b", "y+"});
  add({"h1", "/c", "z+"});
  // The rules run inside one open batch, so each must see what the earlier ones did before
  // anything is committed.
  ASSERT_TRUE(m_store->beginBatch());
  std::int64_t count = 0;
  EXPECT_EQ(rules::forgetFingerprint(*m_store, "h1", &count), rules::Change::Forgotten);
  EXPECT_EQ(count, 2);
  // With both h1 records forgotten in this batch, a repeat must find none, and the next
  // replaceOrAdd must add a record at the end instead of reviving an old one.
  EXPECT_EQ(rules::forgetFingerprint(*m_store, "h1", &count), rules::Change::NoRecord);
  EXPECT_EQ(rules::replaceOrAdd(*m_store, "h1", "/d", "n+"), rules::Change::Added);
  ASSERT_TRUE(m_store->commitBatch());
  EXPECT_EQ(rows(), (std::vector<Row>{{"h2", "/b", "y+"}, {"h1", "/d", "n+"}}));

  // The find makes h2 the current record, which is what forgetCurrent then deletes. Any move of
  // the store between the two calls would change the record that goes.
  ASSERT_TRUE(rules::findByFingerprint(*m_store, "h2"));
  EXPECT_EQ(rules::forgetCurrent(*m_store), rules::Change::Forgotten);
  EXPECT_EQ(rows(), (std::vector<Row>{{"h1", "/d", "n+"}}));
}

TEST_F(FileTagRecordsTest, ARolledBackBatchOfRulesLeavesTheTableAsItWas) {
  add({"h1", "/a", "x+"});
  ASSERT_TRUE(m_store->beginBatch());
  EXPECT_EQ(rules::replaceOrAdd(*m_store, "h1", "/a", "changed+"), rules::Change::Replaced);
  // Each step touches the record the previous one changed, so the rollback has to undo tags, path
  // and deletion together.
  EXPECT_EQ(rules::repointPath(*m_store, "/a", "/moved"), rules::Change::Repointed);
  EXPECT_EQ(rules::forgetFingerprint(*m_store, "h1"), rules::Change::Forgotten);
  m_store->rollbackBatch();
  EXPECT_EQ(rows(), (std::vector<Row>{{"h1", "/a", "x+"}}));
}

TEST_F(FileTagRecordsTest, RepointingNamesTheFirstRecordOfAPathOrARecordStillAsItWasRead) {
  add({"h1", "/a", "x+"});
  add({"h2", "/a", "y+"});
  add({"h3", "/c", "z+"});
  // h1 and h2 both have "/a"; only the first moves to "/b", as the final rows show.
  EXPECT_EQ(rules::repointPath(*m_store, "/a", "/b"), rules::Change::Repointed);
  EXPECT_EQ(rules::repointPath(*m_store, "/nowhere", "/b"), rules::Change::NoRecord);
  // Positions count from 0: 2 is the third record, and it moves because both its hash and its path
  // still match.
  EXPECT_EQ(rules::repointAt(*m_store, 2, "h3", "/c", "/d"), rules::Change::Repointed);
  // Read as (h2, /x): another program has it at /a, so it stays.
  EXPECT_EQ(rules::repointAt(*m_store, 1, "h2", "/x", "/e"), rules::Change::ChangedMeanwhile);
  // A position past the three records gives the same answer as a record that differs, not
  // NoRecord.
  EXPECT_EQ(rules::repointAt(*m_store, 7, "h2", "/a", "/e"), rules::Change::ChangedMeanwhile);
  EXPECT_EQ(rows(), (std::vector<Row>{{"h1", "/b", "x+"}, {"h2", "/a", "y+"}, {"h3", "/d", "z+"}}));
}

// The width itself still fits and one byte more is refused, which pins the limit as inclusive for
// both fields.
TEST(FileTagRecordWidths, TextsFitTheirFieldsWholeOrNotAtAll) {
  EXPECT_TRUE(rules::fitsPath(std::string(schema::kPathWidth, 'p')));
  EXPECT_FALSE(rules::fitsPath(std::string(schema::kPathWidth + 1, 'p')));
  EXPECT_TRUE(rules::fitsTags(std::string(schema::kTagsWidth, 't')));
  EXPECT_FALSE(rules::fitsTags(std::string(schema::kTagsWidth + 1, 't')));
}

}  // namespace
}  // namespace mirovane::testing
