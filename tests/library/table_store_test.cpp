// The record operations of the table store: positions, reading and writing, finding,
// deleting, purging and clearing, and batches.
#include <limits>

#include "library/schema.h"
#include "tests/library/library_fixture.h"

namespace mirovane::testing {
namespace {

// Drives one table store through its record operations and checks the result, the current position
// and the stored values after each. Tests create a file-tag table (three text fields) or a tag
// table (two integers and a text), fill it, set the current record, then act. That position is the
// state most operations share: skip and find start from it, and reads and writes without a
// condition use its record. It runs from -1, before the first record, to the record count, past
// the last. Adding a record makes the new one current, so tests set their position after filling
// the table.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// One skip: a table of that many records, the position before it, the distance n, and the expected
// result and position after it.
struct SkipCase {
  const char* name;
  int records;
  std::int64_t from;
  std::int64_t n;
  bool ok;
  std::int64_t to;
};

// The target is held between -1 and the record count, and a skip that is cut short still succeeds:
// from 1, going back 5 ends at -1 with true. It fails only when n is not zero and the position
// cannot change. An empty table stays at 0 even when going back. In the two huge cases a plain sum
// of position and n, or a negated kMin, could overflow, so the limits must be applied without
// relying on either.
const SkipCase kSkips[] = {
    {"empty_forward", 0, 0, 1, false, 0},
    {"empty_back", 0, 0, -1, false, 0},
    {"empty_zero", 0, 0, 0, true, 0},
    {"one_step", 3, 0, 1, true, 1},
    {"clamped_at_end", 3, 0, 10, true, 3},
    {"from_end_forward", 3, 3, 1, false, 3},
    {"from_end_back", 3, 3, -1, true, 2},
    {"clamped_at_before_first", 3, 1, -5, true, -1},
    {"before_first_back", 3, -1, -1, false, -1},
    {"before_first_forward", 3, -1, 1, true, 0},
    {"zero_keeps_position", 3, 2, 0, true, 2},
    {"huge_forward", 3, 2, kMax, true, 3},
    {"huge_back", 3, 2, kMin, true, -1},
    {"from_end_far_back", 3, 3, -10, true, -1},
};

class SkipTest : public StoreTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(SkipTest, MovesWithinMinusOneAndCount) {
  const SkipCase& c = GetParam();
  createAndOpen("filetag", fileTagFields());
  std::vector<std::string> hashes;
  for (int i = 0; i < c.records; ++i)
    hashes.push_back(std::string("h").append(std::to_string(i)));
  addFileTags(hashes);
  // The adds above leave the last new record current, so the starting position is set only now.
  moveTo(c.from);
  EXPECT_EQ(m_store->skip(c.n), c.ok);
  EXPECT_EQ(m_store->currentRecord(), c.to);
}

// The case name becomes part of the test name. GoogleTest needs these names to be unique within
// the suite and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, SkipTest, ::testing::ValuesIn(kSkips),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, SkipDefaultsToOne) {
  createAndOpen("filetag", fileTagFields());
  addFileTags({"a", "b"});
  m_store->goToFirstRecord();
  EXPECT_TRUE(m_store->skip());
  EXPECT_EQ(m_store->currentRecord(), 1);
}

// One search by hash: where it starts, whether it finds a record, and the position afterwards,
// which is the match or, on failure, the unchanged start.
struct FindCase {
  const char* name;
  std::int64_t from;
  std::string hash;
  bool found;
  std::int64_t at;
};

// Records: hash a, b, a, c.
const FindCase kFinds[] = {
    {"first_match", 0, "a", true, 0},
    {"starts_at_current", 1, "a", true, 2},
    {"match_at_current", 2, "a", true, 2},
    {"before_first_starts_at_zero", -1, "a", true, 0},
    {"no_match_restores_zero", 0, "x", false, 0},
    {"no_match_after_start_restores", 3, "a", false, 3},
    {"past_end", 4, "a", false, 4},
    {"prefix_is_not_equal", 0, "", false, 0},
    {"longer_is_not_equal", 0, "ab", false, 0},
    {"case_matters", 0, "C", false, 0},
};

class FindTest : public StoreTest, public ::testing::WithParamInterface<FindCase> {};

TEST_P(FindTest, SearchesFromCurrentAndRestoresOnFailure) {
  const FindCase& c = GetParam();
  createAndOpen("filetag", fileTagFields());
  addFileTags({"a", "b", "a", "c"});
  moveTo(c.from);
  // The current record itself is the first one looked at, so a search from 2 for "a" stays at 2,
  // while one from 1 moves on to 2. Searches do not wrap round: from 3 the earlier "a" records are
  // not found.
  EXPECT_EQ(m_store->findRecord({schema::kHashField, c.hash}), c.found);
  EXPECT_EQ(m_store->currentRecord(), c.at);
  // Reading the field back shows that the find moved the record being read, not just the position
  // number.
  if (c.found) {
    EXPECT_EQ(m_store->readText(std::string_view(schema::kHashField)), c.hash);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, FindTest, ::testing::ValuesIn(kFinds),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, FindReadsTheFoundRecordsFields) {
  createAndOpen("filetag", fileTagFields());
  addFileTags({"a", "b", "c"});
  m_store->goToFirstRecord();
  ASSERT_TRUE(m_store->findRecord({schema::kHashField, std::string("c")}));
  EXPECT_EQ(m_store->readText(schema::kPathField), "p2");
  EXPECT_EQ(m_store->readText(3), "t2+");
}

TEST_F(StoreTest, FindOnUnindexedWideFieldAndOnIntegers) {
  createAndOpen("filetag", fileTagFields());
  addFileTags({"a", "b", "c"});
  m_store->goToFirstRecord();
  // The same search on the third field; t1+ belongs to the second record added, which is position
  // 1.
  EXPECT_TRUE(m_store->findRecord({gbk("标签"), std::string("t1+")}));
  EXPECT_EQ(m_store->currentRecord(), 1);

  m_store->closeAllTables();
  createAndOpen("taglist", tagFields());
  for (std::int32_t i = 0; i < 5; ++i) {
    // Record 3 becomes {2, 30, text ending in 3}, which is what the integer search for 30 must
    // land on. The second field holds only multiples of ten, so 31 has no match.
    const FieldValue values[] = {i - 1, i * 10, gbk("标签") + std::to_string(i)};
    ASSERT_TRUE(m_store->addRecord(values));
  }
  m_store->goToFirstRecord();
  EXPECT_TRUE(m_store->findRecord({gbk("本ID"), std::int32_t{30}}));
  EXPECT_EQ(m_store->currentRecord(), 3);
  EXPECT_EQ(m_store->readInt(1), 2);
  EXPECT_FALSE(m_store->findRecord({gbk("本ID"), std::int32_t{31}}));
}

TEST_F(StoreTest, FindOnEmptyTableFailsAndKeepsZero) {
  createAndOpen("filetag", fileTagFields());
  EXPECT_FALSE(m_store->findRecord({schema::kHashField, std::string("a")}));
  // In an empty table position 0 is both the start and the end, so there is no record to read and
  // text comes back empty.
  EXPECT_EQ(m_store->currentRecord(), 0);
  EXPECT_EQ(m_store->recordCount(), 0);
  EXPECT_EQ(m_store->readText(1), "");
}

TEST_F(StoreTest, FailedFindAfterFirstLeavesFirstRecordReadable) {
  createAndOpen("filetag", fileTagFields());
  addFileTags({"a", "b"});
  m_store->goToFirstRecord();
  // The search goes past both records before it fails, so the store must return to record 0 and
  // show that record's fields again, not those it looked at last.
  EXPECT_FALSE(m_store->findRecord({schema::kHashField, std::string("zz")}));
  EXPECT_EQ(m_store->readText(std::string_view(schema::kHashField)), "a");
}

TEST_F(StoreTest, WrongKindOrUnknownFieldInConditionFails) {
  createAndOpen("filetag", fileTagFields());
  addFileTags({"a"});
  m_store->goToFirstRecord();
  // A condition of the wrong kind is an invalid argument and not merely a search without a match,
  // so the error is checked as well as the result.
  EXPECT_FALSE(m_store->findRecord({schema::kHashField, std::int32_t{1}}));
  EXPECT_EQ(m_store->lastError(), StoreError::InvalidArgument);
  EXPECT_FALSE(m_store->findRecord({"nosuch", std::string("a")}));
  EXPECT_EQ(m_store->lastError(), StoreError::InvalidArgument);
  // Here the condition is valid and the new value is of the wrong kind; the call must fail for
  // that alone.
  EXPECT_FALSE(
      m_store->replaceField({schema::kHashField, std::string("a")}, "hash", std::int32_t{3}));
  EXPECT_FALSE(m_store->deleteRecord({schema::kHashField, std::int32_t{1}}));
  EXPECT_FALSE(m_store->isDeleted());
}

// A text to store in one field and the text that must come back after the field's width has been
// applied.
struct WidthCase {
  const char* name;
  int field;  // 1-based, in the file-tag table
  std::string value;
  std::string expected;
};

std::string repeat(std::string_view unit, int times) {
  std::string s;
  for (int i = 0; i < times; ++i)
    s += unit;
  return s;
}

// The fields hold 32, 200 and 512 bytes. Longer text loses its end: 40 digits keep the first 32. A
// cut never leaves half a two-byte character, so 201 bytes in the path field come back as 199, not
// 200. The byte 0x80 stands alone as a one-byte character and must survive at the end of a text.
std::vector<WidthCase> widthCases() {
  const std::string zi = gbk("字");
  return {
      {"short_unchanged", 1, "abc", "abc"},
      {"empty", 1, "", ""},
      {"hash_exact_32", 1, repeat("f", 32), repeat("f", 32)},
      {"hash_cut_to_32", 1, repeat("0123456789", 4), "01234567890123456789012345678901"},
      {"tags_512_whole", 3, repeat("x", 512), repeat("x", 512)},
      {"tags_cut_to_512", 3, repeat("y", 600), repeat("y", 512)},
      // 201 bytes: x then 100 two-byte characters; the 200-byte cut would split the last one.
      {"path_backs_off_to_whole_char", 2, std::string("x").append(repeat(zi, 100)),
       std::string("x").append(repeat(zi, 99))},
      {"zero_byte_ends_the_text", 3, std::string("ab\0cd", 5), "ab"},
      {"chinese_and_euro", 2, gbk("路径") + "\x80", gbk("路径") + "\x80"},
  };
}

class WidthTest : public StoreTest, public ::testing::WithParamInterface<WidthCase> {};

TEST_P(WidthTest, AddAndWriteKeepTheFieldWidth) {
  const WidthCase& c = GetParam();
  createAndOpen("filetag", fileTagFields());
  // All three fields start as empty text and only the one under test is filled; its number counts
  // from 1, the vector from 0.
  std::vector<FieldValue> values(3, std::string());
  values[static_cast<std::size_t>(c.field - 1)] = c.value;
  ASSERT_TRUE(m_store->addRecord(values));
  EXPECT_EQ(m_store->readText(c.field), c.expected);

  // The second record is added empty and then filled by name, so writeField must apply the same
  // width rule as addRecord. It writes to this record because an add makes the new record current.
  ASSERT_TRUE(m_store->addRecord({}));
  ASSERT_TRUE(m_store->writeField(m_store->fieldName(c.field), c.value));
  EXPECT_EQ(m_store->readText(c.field), c.expected);
  // Reopened, the file holds the same bytes.
  const std::string path = m_dir.file("filetag.edb");
  m_store->closeAllTables();
  // Closing and opening again makes the reads below come from the file, not from rows the store
  // already held.
  ASSERT_TRUE(m_store->openTable(path));
  for (std::int64_t i = 0; i < 2; ++i) {
    m_store->goToFirstRecord();
    // For the first record this is skip(0), which succeeds without moving.
    m_store->skip(i);
    EXPECT_EQ(m_store->readText(c.field), c.expected) << "record " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, WidthTest, ::testing::ValuesIn(widthCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, TwentyFiveBytesInTagTextReadBackAsTwenty) {
  createAndOpen("taglist", tagFields());
  const std::string text = "abcdefghijklmnopqrstuvwxy";
  const FieldValue values[] = {std::int32_t{-1}, std::int32_t{0}, text};
  ASSERT_TRUE(m_store->addRecord(values));
  EXPECT_EQ(m_store->readText(3), text.substr(0, 20));
}

TEST_F(StoreTest, IntegersKeepTheirFullRange) {
  createAndOpen("taglist", tagFields());
  const std::int32_t lo = std::numeric_limits<std::int32_t>::min();
  const std::int32_t hi = std::numeric_limits<std::int32_t>::max();
  const FieldValue values[] = {lo, hi, std::string("t")};
  ASSERT_TRUE(m_store->addRecord(values));
  EXPECT_EQ(m_store->readInt(1), lo);
  // The field name is given with a small "id" although the table has "ID": ASCII letters in field
  // names match in either case.
  EXPECT_EQ(m_store->readInt(gbk("本id")), hi);
  EXPECT_EQ(m_store->readField(1), FieldValue(lo));
}

TEST_F(StoreTest, AddRecordChecksKindsAndFillsMissingValues) {
  createAndOpen("taglist", tagFields());
  const FieldValue wrongKind[] = {std::int32_t{1}, std::string("2"), std::string("t")};
  // An integer field does not accept the text "2"; nothing is converted. Both refused adds must
  // leave the table empty, as the count below shows.
  EXPECT_FALSE(m_store->addRecord(wrongKind));
  EXPECT_EQ(m_store->lastError(), StoreError::InvalidArgument);
  const FieldValue tooMany[] = {std::int32_t{1}, std::int32_t{2}, std::string("t"),
                                std::string("extra")};
  EXPECT_FALSE(m_store->addRecord(tooMany));
  EXPECT_EQ(m_store->recordCount(), 0);

  // Values fill the fields from the left. The two fields without a value get 0 and empty text, and
  // an empty list fills the whole record that way.
  const FieldValue one[] = {std::int32_t{7}};
  ASSERT_TRUE(m_store->addRecord(one));
  ASSERT_TRUE(m_store->addRecord({}));
  EXPECT_EQ(m_store->recordCount(), 2);
  EXPECT_EQ(m_store->currentRecord(), 1);  // the new record is current
  EXPECT_EQ(m_store->readInt(1), 0);
  m_store->goToFirstRecord();
  EXPECT_EQ(m_store->readInt(1), 7);
  EXPECT_EQ(m_store->readInt(2), 0);
  EXPECT_EQ(m_store->readText(3), "");
}

TEST_F(StoreTest, OperationsNeedingARecordFailWithoutOne) {
  createAndOpen("filetag", fileTagFields());
  // Empty table, then past the end of a one-record table.
  for (int records : {0, 1}) {
    SCOPED_TRACE(records);
    if (records == 1)
      addFileTags({"a"});
    m_store->goToFirstRecord();
    // Skipping by the record count ends past the last record in both rounds: 0 of 0, then 1 of 1.
    m_store->skip(records);
    EXPECT_EQ(m_store->readText(1), "");
    EXPECT_FALSE(m_store->writeField(schema::kHashField, std::string("z")));
    EXPECT_EQ(m_store->lastError(), StoreError::NoRecord);
    EXPECT_FALSE(m_store->replaceField("hash", std::string("z")));
    EXPECT_FALSE(m_store->deleteRecord());
    EXPECT_FALSE(m_store->isDeleted());
    EXPECT_EQ(m_store->recordCount(), records);
  }
  // None of the refused writes and deletes in the loop may have touched the one real record.
  m_store->goToFirstRecord();
  EXPECT_EQ(m_store->readText(1), "a");
  EXPECT_FALSE(m_store->isDeleted());
}

TEST_F(StoreTest, WriteFieldChangesOnlyTheCurrentRecord) {
  createAndOpen("filetag", fileTagFields());
  addFileTags({"a", "b", "c"});
  m_store->goToFirstRecord();
  m_store->skip();
  // Read first so the block of rows already holds the old value.
  EXPECT_EQ(m_store->readText(std::string_view(schema::kHashField)), "b");
  ASSERT_TRUE(m_store->writeField("HASH", std::string("B2")));
  EXPECT_EQ(m_store->currentRecord(), 1);
  EXPECT_EQ(m_store->readText(std::string_view(schema::kHashField)), "B2");
  const char* expected[] = {"a", "B2", "c"};
  m_store->goToFirstRecord();
  for (const char* hash : expected) {
    EXPECT_EQ(m_store->readText(1), hash);
    m_store->skip();
  }
  EXPECT_FALSE(m_store->writeField("nosuch", std::string("x")));
  EXPECT_FALSE(m_store->writeField(schema::kHashField, std::int32_t{1}));
}

TEST_F(StoreTest, ReplaceWithConditionSetsEveryMatchAndKeepsPosition) {
  createAndOpen("filetag", fileTagFields());
  addFileTags({"a", "b", "a", "c"});
  // The current record lies between the two matches. Unlike a find, the replace covers the whole
  // table, so it must also change record 0 behind the position, then come back to 1.
  moveTo(1);
  EXPECT_EQ(m_store->readText(3), "t1+");
  ASSERT_TRUE(m_store->replaceField({schema::kHashField, std::string("a")}, gbk("标签"),
                                    std::string("new+")));
  EXPECT_EQ(m_store->currentRecord(), 1);
  const char* expected[] = {"new+", "t1+", "new+", "t3+"};
  m_store->goToFirstRecord();
  for (const char* tags : expected) {
    EXPECT_EQ(m_store->readText(3), tags);
    m_store->skip();
  }
  // No match is not a failure; nothing changes.
  EXPECT_TRUE(
      m_store->replaceField({schema::kHashField, std::string("zz")}, "hash", std::string("q")));
  EXPECT_EQ(m_store->recordCount(), 4);
}

TEST_F(StoreTest, DeletedRecordsStayCountedAndVisitedUntilPurge) {
  createAndOpen("filetag", fileTagFields());
  addFileTags({"a", "b", "c", "b", "d"});
  moveTo(0);
  ASSERT_TRUE(m_store->deleteRecord());
  EXPECT_EQ(m_store->currentRecord(), 0);
  moveTo(2);
  // The condition marks records 1 and 3, on both sides of the current one, and the position stays
  // at 2. With record 0 marked before, three of the five carry a mark.
  ASSERT_TRUE(m_store->deleteRecord({schema::kHashField, std::string("b")}));
  EXPECT_EQ(m_store->currentRecord(), 2);
  EXPECT_EQ(m_store->recordCount(), 5);

  // A scan still visits every record with its mark.
  const bool marks[] = {true, true, false, true, false};
  m_store->goToFirstRecord();
  for (bool mark : marks) {
    EXPECT_EQ(m_store->isDeleted(), mark) << m_store->currentRecord();
    m_store->skip();
  }
  m_store->goToFirstRecord();
  // A find does not pass over marked records: this "a" is deleted and still found.
  EXPECT_TRUE(m_store->findRecord({schema::kHashField, std::string("a")}));
  EXPECT_EQ(m_store->readText(2), "p0");

  // The purge starts from the last record to show that the position goes to 0 wherever it was. Of
  // a, b, c, b, d only c and d remain, renumbered 0 and 1, and d keeps its path p4.
  moveTo(4);
  ASSERT_TRUE(m_store->purgeDeletedRecords());
  EXPECT_EQ(m_store->recordCount(), 2);
  EXPECT_EQ(m_store->currentRecord(), 0);
  EXPECT_EQ(m_store->readText(1), "c");
  EXPECT_FALSE(m_store->isDeleted());
  m_store->skip();
  EXPECT_EQ(m_store->readText(1), "d");
  EXPECT_EQ(m_store->readText(2), "p4");
  // Appending after a purge continues the order.
  addFileTags({"e"});
  EXPECT_EQ(m_store->currentRecord(), 2);
  m_store->goToFirstRecord();
  EXPECT_TRUE(m_store->findRecord({schema::kHashField, std::string("e")}));
  EXPECT_EQ(m_store->currentRecord(), 2);
}

TEST_F(StoreTest, PurgeWithNothingMarkedKeepsRecordsAndGoesToZero) {
  createAndOpen("filetag", fileTagFields());
  addFileTags({"a", "b"});
  // The adds left position 1, so the 0 below comes from the purge even though it removed nothing.
  ASSERT_TRUE(m_store->purgeDeletedRecords());
  EXPECT_EQ(m_store->recordCount(), 2);
  EXPECT_EQ(m_store->currentRecord(), 0);
  EXPECT_EQ(m_store->readText(1), "a");
}

TEST_F(StoreTest, PurgeOfEveryRecordAndClear) {
  createAndOpen("filetag", fileTagFields());
  addFileTags({"a", "a"});
  ASSERT_TRUE(m_store->deleteRecord({schema::kHashField, std::string("a")}));
  ASSERT_TRUE(m_store->purgeDeletedRecords());
  EXPECT_EQ(m_store->recordCount(), 0);

  addFileTags({"x", "y", "z"});
  // Clearing drops the records at once, with no marks and no purge, and leaves a table that takes
  // new records.
  ASSERT_TRUE(m_store->clearTable());
  EXPECT_EQ(m_store->recordCount(), 0);
  EXPECT_EQ(m_store->currentRecord(), 0);
  EXPECT_EQ(m_store->readText(1), "");
  addFileTags({"n"});
  m_store->goToFirstRecord();
  EXPECT_EQ(m_store->readText(1), "n");
}

TEST_F(StoreTest, WithoutATableEverythingFailsQuietly) {
  EXPECT_EQ(m_store->recordCount(), 0);
  // Without a table the position is -1, whereas an open empty table reports 0.
  EXPECT_EQ(m_store->currentRecord(), -1);
  EXPECT_EQ(m_store->fieldCount(), 0);
  EXPECT_EQ(m_store->fieldName(1), "");
  EXPECT_EQ(m_store->currentTableName(), "");
  EXPECT_EQ(m_store->readText(1), "");
  EXPECT_EQ(m_store->readInt(1), 0);
  EXPECT_FALSE(m_store->goToFirstRecord());
  EXPECT_EQ(m_store->lastError(), StoreError::NoCurrentTable);
  EXPECT_FALSE(m_store->skip());
  EXPECT_FALSE(m_store->addRecord({}));
  EXPECT_FALSE(m_store->findRecord({schema::kHashField, std::string("a")}));
  EXPECT_FALSE(m_store->clearTable());
  EXPECT_FALSE(m_store->purgeDeletedRecords());
  EXPECT_FALSE(m_store->beginBatch());
  EXPECT_FALSE(m_store->selectTable("filetag"));
}

TEST_F(StoreTest, FieldDescriptionsOfTheCurrentTable) {
  createAndOpen("filetag", fileTagFields());
  EXPECT_EQ(m_store->fieldCount(), 3);
  EXPECT_EQ(m_store->fieldName(2), gbk("路径"));
  // Field numbers run from 1 to 3 here; the numbers just outside give an empty name or no
  // description.
  EXPECT_EQ(m_store->fieldName(0), "");
  EXPECT_EQ(m_store->fieldName(4), "");
  std::optional<FieldDescription> tags = m_store->fieldDescription(3);
  ASSERT_TRUE(tags.has_value());
  EXPECT_EQ(tags->type, FieldType::Text);
  EXPECT_EQ(tags->maxTextLength, 512);
  EXPECT_FALSE(m_store->fieldDescription(4).has_value());
}

TEST_F(StoreTest, TextViewsReadLikeReadText) {
  createAndOpen("taglist", tagFields());
  const std::string cut = gbk("一二三四五六七八九十一");  // 22 bytes, stored as 20
  for (const std::string& text : {std::string("a"), std::string(), cut}) {
    const FieldValue values[] = {std::int32_t{-1}, std::int32_t{0}, text};
    ASSERT_TRUE(m_store->addRecord(values));
  }
  m_store->goToFirstRecord();
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // Each view is compared before the next skip, both by field name and by number. The third text
    // is eleven two-byte characters, so the cut at 20 bytes falls between characters and keeps
    // ten.
    EXPECT_EQ(m_store->readTextView(gbk("标签内容")), m_store->readText(gbk("标签内容")));
    EXPECT_EQ(m_store->readTextView(3), m_store->readText(3));
    EXPECT_EQ(m_store->readTextView(1), "");  // an integer field has no text
    m_store->skip();
  }
  EXPECT_EQ(m_store->readTextView(3), "");  // past the end
  m_store->goToFirstRecord();
  m_store->skip(2);
  EXPECT_EQ(m_store->readTextView(3), cut.substr(0, 20));
}

TEST_F(StoreTest, LongScanReadsEveryRecordInOrder) {
  // Enough records for several read-ahead blocks, with a write in the middle of the scan.
  createAndOpen("taglist", tagFields());
  const int n = 5000;
  ASSERT_TRUE(m_store->beginBatch());
  for (std::int32_t i = 0; i < n; ++i) {
    const FieldValue values[] = {i, i * 2, std::string("t").append(std::to_string(i))};
    ASSERT_TRUE(m_store->addRecord(values));
  }
  ASSERT_TRUE(m_store->commitBatch());
  m_store->goToFirstRecord();
  const std::int64_t count = m_store->recordCount();
  ASSERT_EQ(count, n);
  int mismatches = 0;
  for (std::int64_t i = 0; i < count; ++i) {
    // The write changes the record being visited. The checks that follow must see the new text at
    // 3000 and then go on with 3001 unchanged, so the write may neither move the scan nor leave
    // old rows in view.
    if (i == 3000) {
      ASSERT_TRUE(m_store->writeField(gbk("标签内容"), std::string("changed")));
    }
    const std::string expected = i == 3000 ? "changed" : std::string("t").append(std::to_string(i));
    // Differences are counted and checked once after the loop, so a broken scan gives one failure
    // instead of thousands.
    if (m_store->readInt(1) != i || m_store->readText(3) != expected)
      ++mismatches;
    m_store->skip();
  }
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(m_store->currentRecord(), n);
  // Backwards over a block boundary.
  m_store->skip(-1025);
  EXPECT_EQ(m_store->readInt(2), (n - 1025) * 2);
}

TEST_F(StoreTest, BatchCommitsOrRollsBackAsOne) {
  const std::string path = createAndOpen("filetag", fileTagFields());
  addFileTags({"keep"});
  // With one record, position 1 is past the end. The rollback must bring back this position as
  // well as the records.
  moveTo(1);

  ASSERT_TRUE(m_store->beginBatch());
  // The refused second begin must leave the first batch open, since the changes below are still
  // rolled back.
  EXPECT_FALSE(m_store->beginBatch());  // batches do not nest
  addFileTags({"x", "y"});
  ASSERT_TRUE(m_store->clearTable());
  addFileTags({"z"});
  EXPECT_EQ(m_store->recordCount(), 1);
  m_store->rollbackBatch();
  // The count is 1 both before and after the rollback, first for "z" and then for "keep", so the
  // text is read below to tell them apart.
  EXPECT_EQ(m_store->recordCount(), 1);
  EXPECT_EQ(m_store->currentRecord(), 1);
  m_store->goToFirstRecord();
  EXPECT_EQ(m_store->readText(1), "keep");

  ASSERT_TRUE(m_store->beginBatch());
  addFileTags({"a", "b"});
  // Only "keep" is marked and purged, so the commit leaves a and b.
  ASSERT_TRUE(m_store->deleteRecord({schema::kHashField, std::string("keep")}));
  ASSERT_TRUE(m_store->purgeDeletedRecords());
  ASSERT_TRUE(m_store->commitBatch());
  EXPECT_FALSE(m_store->commitBatch());

  // A second store opens the file while the first still has it open, so it can only see what the
  // commit wrote.
  auto other = makeStoreUnderTest();
  ASSERT_TRUE(other->openTable(path));
  ASSERT_EQ(other->recordCount(), 2);
  EXPECT_EQ(other->readText(1), "a");
}

}  // namespace
}  // namespace mirovane::testing
