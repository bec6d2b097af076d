// Damaged and unusual files as a fuzz run finds them, through the whole check of an import: a
// bad line is refused with its own line and never folded into the record before it; a line
// break stays in a value only where nothing else can be meant; a value that begins with a quote
// or holds one is read as it stands.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/schema.h"
#include "maintenance/file_segments.h"
#include "maintenance/text_import.h"
#include "tests/maintenance/bad_files.h"
#include "tests/support/gbk.h"
#include "tests/support/temp_dir.h"

namespace mirovane::maintenance {
namespace {

using testing::gbk;
using testing::kFileTagHeader;
using testing::kHash;
using testing::kTagHeader;

// Feeds one table of small import files through two readers. The first test checks each file as a
// single string against its row: either the fault and its line, or the exact records and whether
// the plain reading was used. The second writes the same file to disk, reads it back in tiny
// segments and expects the result the whole string gave. File-tag rows are also given the tag
// texts from tree(), which decide how their tag strings may be read.
const std::string kHash2 = "fedcba9876543210fedcba9876543210";

// Rows are filled in by position, so the order of the members matters to cases(). A refused row
// spells out empty records, 0 and true merely to reach fault and line; an accepted row stops
// earlier and keeps fault at None, which the first test branches on.
struct ReadCase {
  const char* name;
  ImportTarget target;
  std::string file;
  // Accepted: the records' texts in field order (integers in decimal) and the lines joined.
  std::vector<std::vector<std::string>> records;
  std::int64_t joined = 0;
  // False for a file read by the quoting rules, where the outer quotes go and doubled ones become
  // one: """x""" gives "x" with its quotes. In a plain reading the quotes stay part of the value.
  bool plain = true;
  // Refused: the fault and the line it names.
  ImportFault fault = ImportFault::None;
  std::int64_t line = 0;
};

// GoogleTest finds this by argument-dependent lookup; without it a failure would print the struct
// as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

// The third text holds a line break, which lets a tag string that runs over two lines be
// recognized as known tags.
std::vector<std::string> tree() {
  return {gbk("风景"), gbk("家"), gbk("晴\r\n天")};
}

std::vector<ReadCase> cases() {
  const auto file = ImportTarget::FileTags;
  const auto tag = ImportTarget::Tags;
  const std::string& fh = kFileTagHeader;
  const std::string& th = kTagHeader;
  const std::string h31 = kHash.substr(0, 31);
  const std::string a = kHash + ",D:\\a.jpg," + gbk("风景+") + "\r\n";
  using F = ImportFault;
  return {
      // Refused, naming the line at fault.
      {"HashOf31DigitsOnLine3",
       file,
       fh + a + h31 + ",D:\\b.jpg," + gbk("家+") + "\r\n",
       {},
       0,
       true,
       F::BadHash,
       3},
      {"CommaAfterHashLostOnLine3",
       file,
       fh + a + kHash + "D:\\b.jpg," + gbk("家+") + "\r\n",
       {},
       0,
       true,
       F::WrongFieldCount,
       3},
      {"TypoLineAfterACompleteRecord",
       file,
       fh + a + "xyz\r\n",
       {},
       0,
       true,
       F::WrongFieldCount,
       3},
      {"TypoLineAfterAnUnfinishedTagString",
       file,
       fh + kHash + ",D:\\a.jpg," + gbk("风景") + "\r\nxyz\r\n",
       {},
       0,
       true,
       F::StrayLine,
       3},
      {"LineJoinedToAPathMakesItTooLong",
       file,
       fh + kHash + ",D:\\" + std::string(190, 'p') + "\r\n" + std::string(20, 'q') + "," +
           gbk("家+") + "\r\n",
       {},
       0,
       true,
       F::StrayLine,
       3},
      {"EmptyLineBetweenRecords",
       file,
       fh + a + "\r\n" + kHash2 + ",D:\\b.jpg,\r\n",
       {},
       0,
       true,
       F::EmptyLine,
       3},
      // The empty line ends the record, which then lacks its tag string.
      {"EmptyLineInsideAPath",
       file,
       fh + kHash + ",D:\\a\r\n\r\nb.jpg," + gbk("家+") + "\r\n",
       {},
       0,
       true,
       F::WrongFieldCount,
       2},
      {"FaultAfterAJoinedLine",
       file,
       fh + kHash + ",D:\\a\r\nb.jpg," + gbk("家+") + "\r\n" + h31 + ",D:\\c,\r\n",
       {},
       0,
       true,
       F::BadHash,
       4},
      // A quote inside a value on line 2 does not take the blame for line 4.
      {"QuoteOnLine2FaultOnLine4",
       file,
       fh + kHash + ",D:\\" + gbk("他说\"好\"") + ".jpg,\r\n" + a + h31 + ",D:\\c,\r\n",
       {},
       0,
       true,
       F::BadHash,
       4},
      {"TagLineWithADeletedComma",
       tag,
       th + "-1,0,A\r\n0,1B\r\n",
       {},
       0,
       true,
       F::WrongFieldCount,
       3},
      {"TagLineWithoutItsNumbers",
       tag,
       th + "-1,0,A\r\n0 1 B\r\n",
       {},
       0,
       true,
       F::WrongFieldCount,
       3},
      {"LineJoinedToATagTextMakesItTooLong",
       tag,
       th + "-1,0," + std::string(12, 'a') + "\r\n" + std::string(8, 'b') + "\r\n",
       {},
       0,
       true,
       F::StrayLine,
       3},
      {"EmptyLineInATagFile", tag, th + "-1,0,A\r\n\r\n0,1,B\r\n", {}, 0, true, F::EmptyLine, 3},
      {"EmptyLineBeforeABadLine",
       tag,
       th + "-1,0,A\r\n\r\n\r\nx,1,B\r\n",
       {},
       0,
       true,
       F::EmptyLine,
       3},

      // Accepted.
      {"LineBreakInsideATagOfTheTree",
       file,
       fh + kHash + ",D:\\a.jpg," + gbk("家+晴\r\n天+") + "\r\n",
       {{kHash, "D:\\a.jpg", gbk("家+晴\r\n天+")}},
       1},
      {"LineBreakInsideAPath",
       file,
       fh + kHash + ",/home/a\r\nb.jpg," + gbk("家+") + "\r\n",
       {{kHash, "/home/a\r\nb.jpg", gbk("家+")}},
       1},
      {"LineBreakInsideATagText",
       tag,
       th + "-1,0," + gbk("晴\r\n天") + "\r\n-1,1,x\r\n",
       {{"-1", "0", gbk("晴\r\n天")}, {"-1", "1", "x"}},
       1},
      {"TagTextInQuotes",
       tag,
       th + "-1,0,\"" + gbk("精选") + "\"\r\n-1,1,B\r\n",
       {{"-1", "0", "\"" + gbk("精选") + "\""}, {"-1", "1", "B"}}},
      {"TagInQuotesInATagString",
       file,
       fh + kHash + ",D:\\a.jpg,\"" + gbk("精选") + "\"+\r\n",
       {{kHash, "D:\\a.jpg", "\"" + gbk("精选") + "\"+"}}},
      {"LeadingQuoteAndAQuoteInside",
       tag,
       th + "-1,0,\"" + gbk("精选") + "\"\r\n-1,1,\"a\"b\r\n",
       {{"-1", "0", "\"" + gbk("精选") + "\""}, {"-1", "1", "\"a\"b"}}},
      {"QuoteInsideAPathWithQuotedLookingLinesElsewhere",
       file,
       fh + kHash + ",D:\\" + gbk("他说\"好\"") + ".jpg," + gbk("家+") + "\r\n" + kHash2 +
           ",\"D:\\b.jpg\"," + gbk("家+") + "\r\n",
       {{kHash, "D:\\" + gbk("他说\"好\"") + ".jpg", gbk("家+")},
        {kHash2, "\"D:\\b.jpg\"", gbk("家+")}}},
      // A writer that quotes every text: the plain reading fails at the header.
      {"EveryFieldQuoted",
       file,
       "\"hash\",\"" + gbk("路径") + "\",\"" + gbk("标签") + "\"\r\n\"" + kHash +
           "\",\"D:\\a\",\"" + gbk("家+") + "\"\r\n",
       {{kHash, "D:\\a", gbk("家+")}},
       0,
       false},
      // Our own export: a quoted comma makes the file a quoted one.
      {"QuotedCommaInOurExport",
       file,
       fh + kHash + ",\"D:\\a,b.jpg\"," + gbk("家+") + "\r\n" + kHash2 + ",\"\"\"x\"\"\",\r\n",
       {{kHash, "D:\\a,b.jpg", gbk("家+")}, {kHash2, "\"x\"", ""}},
       0,
       false},
  };
}

class ImportReading : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ImportReading, RefusesTheLineAtFaultOrReadsExactlyTheRecords) {
  const ReadCase& c = GetParam();
  const auto fields =
      c.target == ImportTarget::Tags ? schema::tagTableFields() : schema::fileTagTableFields();
  // Held in a named local because the span passed to the check only points into it. Tag files get
  // an empty span, as they are themselves the source of the tags.
  const auto tags = tree();
  CheckedImport checked =
      checkImport(c.file, c.target, fields, {},
                  c.target == ImportTarget::FileTags ? std::span<const std::string>(tags)
                                                     : std::span<const std::string>());
  if (c.fault != ImportFault::None) {
    EXPECT_FALSE(checked.records);
    EXPECT_EQ(checked.error.fault, c.fault) << describeImportError(checked.error, fields);
    EXPECT_EQ(checked.error.line, c.line) << describeImportError(checked.error, fields);
    return;
  }
  ASSERT_TRUE(checked.records) << describeImportError(checked.error, fields);
  const ImportRecords& records = *checked.records;
  // Must stop the test on a mismatch, since the loop indexes the imported records by the row's
  // count and could run past their end.
  ASSERT_EQ(records.recordCount(), c.records.size());
  for (std::size_t r = 0; r < c.records.size(); ++r) {
    // Both tables have three fields. Integers are compared as decimal text so that one table of
    // strings serves both: a parent id of -1 must come out as "-1".
    for (int f = 0; f < 3; ++f) {
      const std::string got = fields[static_cast<std::size_t>(f)].type == FieldType::Integer
                                  ? std::to_string(records.integer(r, f))
                                  : std::string(records.text(r, f));
      EXPECT_EQ(got, c.records[r][static_cast<std::size_t>(f)]) << r << "," << f;
    }
  }
  EXPECT_EQ(checked.plain.has_value(), c.plain);
  if (checked.plain) {
    EXPECT_EQ(checked.plain->joined, c.joined);
  }
}

// Read from a file a segment at a time, in segments of a few bytes: the same refusal, or the
// same count and plain reading.
TEST_P(ImportReading, InSegmentsGivesWhatTheWholeFileGives) {
  const ReadCase& c = GetParam();
  const auto fields =
      c.target == ImportTarget::Tags ? schema::tagTableFields() : schema::fileTagTableFields();
  const auto tags = tree();
  const std::span<const std::string> treeTags = c.target == ImportTarget::FileTags
                                                    ? std::span<const std::string>(tags)
                                                    : std::span<const std::string>();
  // The whole-file result is the yardstick instead of the row, so the comparison also covers what
  // rows do not state: the column, the reshaped count and the tag texts.
  const CheckedImport whole = checkImport(c.file, c.target, fields, {}, treeTags);
  testing::TempDir dir;
  const std::string path = dir.file("import.txt");
  ASSERT_TRUE(testing::writeFile(path, c.file));
  // A hash alone takes 32 bytes, so at 1, 3 or 17 no file-tag record fits in one segment; a size
  // of 1 also falls between the two bytes of a CRLF or of a GBK character.
  for (const std::size_t segment : {0, 1, 3, 17, 64}) {
    SCOPED_TRACE(segment);
    FileSegments::setSegmentBytesForTesting(segment);
    const CheckedImport parts = readAndCheck(path, c.target, fields, {}, treeTags);
    // The size is set on the class, not on one reader, so it is reset right after the reading to
    // keep it from carrying over into other tests.
    FileSegments::setSegmentBytesForTesting(0);
    EXPECT_EQ(parts.error.fault, whole.error.fault);
    EXPECT_EQ(parts.error.line, whole.error.line);
    EXPECT_EQ(parts.error.column, whole.error.column);
    EXPECT_EQ(parts.recordCount(), whole.recordCount());
    EXPECT_EQ(parts.plain.has_value(), whole.plain.has_value());
    if (parts.plain && whole.plain) {
      EXPECT_EQ(parts.plain->records, whole.plain->records);
      EXPECT_EQ(parts.plain->joined, whole.plain->joined);
      EXPECT_EQ(parts.plain->reshaped, whole.plain->reshaped);
    }
    EXPECT_EQ(parts.tagTexts, whole.tagTexts);
  }
}

// The row's name becomes part of the test name, so it must be unique in the table and hold only
// letters, digits and underscores, or GoogleTest rejects it.
INSTANTIATE_TEST_SUITE_P(Cases, ImportReading, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirovane::maintenance
