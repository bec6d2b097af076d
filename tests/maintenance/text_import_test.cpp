#include "maintenance/text_import.h"

#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/maintenance/bad_files.h"
#include "tests/support/gbk.h"
#include "tests/support/store_fixture.h"

namespace mirovane::maintenance {
namespace {

using testing::BadFile;
using testing::gbk;
using testing::kFileTagHeader;
using testing::kTagHeader;
using testing::Records;
using testing::StoreFixture;
using testing::writeFile;

class BadFileParseTest : public ::testing::TestWithParam<BadFile> {};

TEST_P(BadFileParseTest, NamesTheFaultAndItsLine) {
  const BadFile& bad = GetParam();
  StoreFixture fx;
  auto fields = tableFields(*fx.store, bad.table);
  ASSERT_TRUE(fields);
  const std::string path = fx.dataFile(std::string(bad.table) + ".txt");
  if (bad.exists) {
    ASSERT_TRUE(writeFile(path, bad.bytes));
  }

  ParsedImport parsed = readExportFile(path, *fields);

  EXPECT_FALSE(parsed.table);
  EXPECT_EQ(parsed.error.fault, bad.fault);
  EXPECT_EQ(parsed.error.line, bad.line);
  EXPECT_EQ(parsed.error.field, bad.field);
}

INSTANTIATE_TEST_SUITE_P(Faults, BadFileParseTest, ::testing::ValuesIn(testing::badFiles()),
                         [](const auto& info) { return info.param.name; });

TEST(ImportParseTest, CountMismatchReportsBothCounts) {
  StoreFixture fx;
  auto fields = tableFields(*fx.store, kTagTableName);
  ASSERT_TRUE(fields);
  ParsedImport parsed = parseExport(kTagHeader + "1,2,a,b,c\r\n", *fields);
  EXPECT_EQ(parsed.error.expected, 3);
  EXPECT_EQ(parsed.error.actual, 5);
}

struct GoodFile {
  const char* name;
  const char* table;
  std::string bytes;
  Records records;
};

void PrintTo(const GoodFile& c, std::ostream* os) {
  *os << c.name;
}

std::vector<GoodFile> goodFiles() {
  const char* tag = kTagTableName;
  const char* file = kFileTagTableName;
  return {
      {"HeaderOnly", tag, kTagHeader, {}},
      {"IntegersAndTexts",
       tag,
       kTagHeader + "-1,0,A\r\n0,1,\r\n-2147483648,2147483647,\xd6\xd0\r\n",
       {{-1, 0, std::string("A")},
        {0, 1, std::string()},
        {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(),
         std::string("\xd6\xd0")}}},
      {"QuotedFields",
       file,
       kFileTagHeader + "\"h\",\"a,b\",\"say \"\"hi\"\"\"\r\n\"\",\"two\r\nlines\",\"\"\r\n",
       {{std::string("h"), std::string("a,b"), std::string("say \"hi\"")},
        {std::string(), std::string("two\r\nlines"), std::string()}}},
      {"QuotedLoneLineFeed",
       file,
       kFileTagHeader + "h,\"lf\nonly\",t\r\n",
       {{std::string("h"), std::string("lf\nonly"), std::string("t")}}},
      {"HeaderInCapitals",
       file,
       "HASH,\xc2\xb7\xbe\xb6,\xb1\xea\xc7\xa9\r\nh,p,t\r\n",
       {{std::string("h"), std::string("p"), std::string("t")}}},
  };
}

class GoodFileParseTest : public ::testing::TestWithParam<GoodFile> {};

TEST_P(GoodFileParseTest, DecodesEveryRecord) {
  const GoodFile& good = GetParam();
  StoreFixture fx;
  auto fields = tableFields(*fx.store, good.table);
  ASSERT_TRUE(fields);

  ParsedImport parsed = parseExport(good.bytes, *fields);

  ASSERT_TRUE(parsed.table) << "fault on line " << parsed.error.line;
  Records got;
  std::vector<FieldValue> values;
  for (std::size_t r = 0; r < parsed.table->recordCount(); ++r) {
    parsed.table->record(r, values);
    got.push_back(values);
  }
  EXPECT_EQ(got, good.records);
}

INSTANTIATE_TEST_SUITE_P(Files, GoodFileParseTest, ::testing::ValuesIn(goodFiles()),
                         [](const auto& info) { return std::string(info.param.name); });

ImportedTable parsed(TableStore& store, const char* table, const std::string& bytes) {
  auto fields = tableFields(store, table);
  EXPECT_TRUE(fields);
  ParsedImport p = parseExport(bytes, *fields);
  EXPECT_TRUE(p.table) << "fault on line " << p.error.line;
  return std::move(*p.table);
}

TEST(ReplaceTableTest, TableHoldsExactlyTheFileRecordsInFileOrder) {
  StoreFixture fx;
  fx.addTag(-1, 0, "old");
  fx.addTag(0, 1, "older");
  fx.addFileTag("h", "/p", "t+");
  const Records fileTags = fx.records(kFileTagTableName);
  ImportedTable table =
      parsed(*fx.store, kTagTableName, kTagHeader + "-1,0,B\r\n-1,1,A\r\n0,2,C\r\n");

  EXPECT_FALSE(replaceTable(*fx.store, kTagTableName, table));

  EXPECT_EQ(
      fx.records(kTagTableName),
      (Records{{-1, 0, std::string("B")}, {-1, 1, std::string("A")}, {0, 2, std::string("C")}}));
  EXPECT_EQ(fx.records(kFileTagTableName), fileTags);
}

TEST(MergeFileTagsTest, UpdatesKnownHashesAppendsNewOnesAndSkipsEmpty) {
  StoreFixture fx;
  fx.addFileTag("h1", "/a", "old+");
  fx.addFileTag("h2", "/b", "keep+");
  fx.addFileTag("h1", "/a-copy", "old2+");  // a duplicate hash gets the new tags too
  ImportedTable table = parsed(*fx.store, kFileTagTableName,
                               kFileTagHeader +
                                   "h1,/elsewhere,new+\r\n"
                                   "h3,/c,first+\r\n"
                                   ",/unreadable,x+\r\n"
                                   "h3,/c2,second+\r\n");

  MergeResult result = mergeFileTags(*fx.store, table);

  ASSERT_FALSE(result.error);
  EXPECT_EQ(result.counts.added, 1);
  EXPECT_EQ(result.counts.updated, 2);
  EXPECT_EQ(result.counts.skipped, 1);
  auto s = [](const char* t) { return FieldValue(std::string(t)); };
  EXPECT_EQ(fx.records(kFileTagTableName), (Records{{s("h1"), s("/a"), s("new+")},
                                                    {s("h2"), s("/b"), s("keep+")},
                                                    {s("h1"), s("/a-copy"), s("new+")},
                                                    {s("h3"), s("/c"), s("second+")}}));
}

TEST(MergeFileTagsTest, LeavesTheTagTableAlone) {
  StoreFixture fx;
  fx.addTag(-1, 0, "A");
  const Records tags = fx.records(kTagTableName);
  ImportedTable table = parsed(*fx.store, kFileTagTableName, kFileTagHeader + "h,/p,A+\r\n");

  ASSERT_FALSE(mergeFileTags(*fx.store, table).error);

  EXPECT_EQ(fx.records(kTagTableName), tags);
}

}  // namespace
}  // namespace mirovane::maintenance
