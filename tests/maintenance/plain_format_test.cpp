/*
 * Checks the reader of unquoted exports, in which commas, line breaks and cut characters inside
 * values leave the record borders to be worked out. Tables of cases give a header plus a body to
 * readPlainFileTags or readPlainTagList and compare records and counters, or the fault with its
 * line and field. File-tag cases are read against the tags of treeTags(), because the reader uses
 * known tags to choose between possible splits. The closing tests read back what the
 * plain_export.h helpers write, and feed mutated files to both the plain reader and checkImport to
 * see that they agree.
 */
#include "maintenance/plain_format.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/schema.h"
#include "maintenance/gbk_check.h"
#include "maintenance/text_import.h"
#include "tests/maintenance/plain_export.h"
#include "tests/support/gbk.h"
#include "tests/support/store_fixture.h"
#include "text/gbk.h"

namespace mirovane::maintenance {
namespace {

using namespace std::string_literals;
using testing::gbk;

// Both hashes have 32 lower-case hexadecimal digits, the form the reader accepts; the fault cases
// show that a shorter one or one with capitals is refused.
const std::string kHash = "0123456789abcdef0123456789abcdef";
const std::string kHash2 = "fedcba9876543210fedcba9876543210";

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i)
    out += s;
  return out;
}

// Built from the schema's field names, in the order the reader expects them, so the cases stay
// valid when a field is renamed.
std::string fileTagHeader() {
  return std::string(schema::kHashField) + "," + schema::kPathField + "," + schema::kTagsField +
         "\r\n";
}

std::string tagHeader() {
  return std::string(schema::kParentIdField) + "," + schema::kOwnIdField + "," +
         schema::kTagTextField + "\r\n";
}

// Texts whose stored form is cut inside a two-byte character, with what is left once the
// half character is dropped.
struct CutText {
  // The value before it is stored; a test cuts it to the field width itself.
  std::string whole;
  // What the reader has to return: the stored bytes without the trailing half character.
  std::string kept;
};

// "x" and ten two-byte characters: 21 bytes, stored as 20 with half of the tenth character.
CutText cutTagText() {
  // Nine whole characters and the x make 19 bytes, so byte 20 is the first half of the tenth
  // character and is dropped.
  return {gbk("x风景人物风景人物风景"), gbk("x风景人物风景人物风")};
}

// "D:\" and a hundred two-byte characters: stored as 200 bytes ending in a lone lead byte.
CutText cutPath() {
  // The prefix takes 3 bytes and 98 characters take 196, which makes 199; byte 200 is half a
  // character, so 98 of the 100 are left.
  return {gbk("D:\\") + repeat(gbk("照"), 100), gbk("D:\\") + repeat(gbk("照"), 98)};
}

// "abcde+" and 102 times "风景+": 516 bytes, stored as 512 ending in the lead byte of 风.
CutText cutTagString() {
  // 6 bytes and 101 times 5 make 511, so byte 512 is the lone lead byte. What is left ends in "+"
  // and is still a well-formed tag string, short of its last tag.
  std::string kept = "abcde+" + repeat(gbk("风景+"), 101);
  return {kept + gbk("风景+"), kept};
}

// The tags of the tree the file-tag cases are read against.
std::vector<std::string> treeTags() {
  return {gbk("风景"),
          gbk("人物"),
          "a,b",
          gbk("晴\r\n天"),
          gbk("家"),
          "abcde",
          gbk("超长的标签文字超长的"),  // a 28-byte tag as the tag table keeps it
          cutTagText().kept};
}

using testing::PlainFileRow;

// One text and what the reader must make of it.
struct FileCase {
  const char* name;
  std::string body;  // record lines after the header
  std::vector<PlainFileRow> expected;
  // Records for which more than one split remained possible and the reader had to pick by comma
  // count.
  int ambiguous;
  // Half characters dropped at the end of a cut value.
  int cutDropped;
};

// With a comma in the path, the last two fields of a line can be split in several ways, and a
// split counts when its tail is a tag string of tree tags. In CommaInPath the tail "b.jpg,风景+"
// names no tree tag while "风景+" does, so the path is D:\照片\a,b.jpg. In AmbiguousWithoutTreeTags
// neither "b+c.jpg,x+" nor "x+" is made of tree tags, so the tail without a comma wins and the
// record is counted as ambiguous.
std::vector<FileCase> fileCases() {
  const std::string dPath = gbk("D:\\照片\\2019\\a.jpg");
  return {
      {"DriveLetterPath",
       kHash + "," + dPath + "," + gbk("风景+人物+") + "\r\n",
       {{kHash, dPath, gbk("风景+人物+")}},
       0,
       0},
      {"CommaInPath",
       kHash + "," + gbk("D:\\照片\\a,b.jpg,风景+") + "\r\n",
       {{kHash, gbk("D:\\照片\\a,b.jpg"), gbk("风景+")}},
       0,
       0},
      {"CommasInPathAndTree",
       kHash + ",D:\\x,y,z.jpg,a,b+" + gbk("家+") + "\r\n",
       {{kHash, "D:\\x,y,z.jpg", "a,b+" + gbk("家+")}},
       0,
       0},
      {"CommaInTreeTagNotTakenAsPath",
       kHash + ",D:\\x.jpg,a,b+\r\n",
       {{kHash, "D:\\x.jpg", "a,b+"}},
       0,
       0},
      {"CrLfInsideTagText",
       kHash + ",D:\\x.jpg," + gbk("家+晴\r\n天+") + "\r\n",
       {{kHash, "D:\\x.jpg", gbk("家+晴\r\n天+")}},
       0,
       0},
      {"EmptyHash", "," + dPath + "," + gbk("家+") + "\r\n", {{"", dPath, gbk("家+")}}, 0, 0},
      {"EmptyTagString", kHash + "," + dPath + ",\r\n", {{kHash, dPath, ""}}, 0, 0},
      {"EmptyTagStringCommaInPath",
       kHash + ",D:\\a,b.jpg,\r\n",
       {{kHash, "D:\\a,b.jpg", ""}},
       0,
       0},
      {"PathCutInsideCharacter",
       kHash + "," + std::string(testing::storedText(cutPath().whole, schema::kPathWidth)) + "," +
           gbk("家+") + "\r\n",
       {{kHash, cutPath().kept, gbk("家+")}},
       0,
       1},
      {"TagStringCutInsideCharacter",
       kHash + ",D:\\a,b.jpg," +
           std::string(testing::storedText(cutTagString().whole, schema::kTagsWidth)) + "\r\n",
       {{kHash, "D:\\a,b.jpg", cutTagString().kept}},
       0,
       1},
      {"CutTagTextInsideTagString",
       kHash + ",D:\\p,q.jpg," + cutTagText().whole.substr(0, 20) + "+" + gbk("家+") + "\r\n",
       {{kHash, "D:\\p,q.jpg", cutTagText().kept + "+" + gbk("家+")}},
       0,
       1},
      {"WholeTextOfATagKeptCut",
       kHash + ",D:\\a,b.jpg," + gbk("超长的标签文字超长的标签文字+") + "\r\n",
       {{kHash, "D:\\a,b.jpg", gbk("超长的标签文字超长的标签文字+")}},
       0,
       0},
      // Texts outside the tree: both splits give a tag string, the one with fewer commas in it
      // is taken.
      {"AmbiguousWithoutTreeTags",
       kHash + ",D:\\a,b+c.jpg,x+\r\n",
       {{kHash, "D:\\a,b+c.jpg", "x+"}},
       1,
       0},
      {"TwoRecordsAndNoFinalLineEnd",
       kHash + "," + dPath + "," + gbk("家+") + "\r\n" + kHash2 + ",D:\\b.jpg," + gbk("风景+"),
       {{kHash, dPath, gbk("家+")}, {kHash2, "D:\\b.jpg", gbk("风景+")}},
       0,
       0},
      {"TrailingEmptyLines",
       kHash + "," + dPath + "," + gbk("家+") + "\r\n\r\n\r\n",
       {{kHash, dPath, gbk("家+")}},
       0,
       0},
      {"BareLineFeeds",
       kHash + ",D:\\a.jpg,x+\n" + kHash2 + ",D:\\b.jpg,y+\n",
       {{kHash, "D:\\a.jpg", "x+"}, {kHash2, "D:\\b.jpg", "y+"}},
       0,
       0},
  };
}

void PrintTo(const FileCase& c, std::ostream* os) {
  *os << c.name;
}

class PlainFileTagLines : public ::testing::TestWithParam<FileCase> {};

TEST_P(PlainFileTagLines, GiveTheirRecords) {
  const FileCase& c = GetParam();
  const auto tree = treeTags();
  auto read = readPlainFileTags(fileTagHeader() + c.body, tree);
  // PlainFault is printed as its number, and the assertion stops the test here, since the records
  // of a refused file are not worth comparing.
  ASSERT_TRUE(read.ok()) << static_cast<int>(read.error.fault) << " line " << read.error.line;
  // Has to stop the test when the sizes differ, because the loop below indexes both lists up to
  // the expected size.
  ASSERT_EQ(read.records.size(), c.expected.size());
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    EXPECT_EQ(read.records[i].hash, c.expected[i].hash) << i;
    EXPECT_EQ(read.records[i].path, c.expected[i].path) << i;
    EXPECT_EQ(read.records[i].tags, c.expected[i].tags) << i;
  }
  EXPECT_EQ(read.counts.records, static_cast<std::int64_t>(c.expected.size()));
  EXPECT_EQ(read.counts.ambiguous, c.ambiguous);
  EXPECT_EQ(read.counts.cutDropped, c.cutDropped);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlainFileTagLines, ::testing::ValuesIn(fileCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// "CommaInTreeTagNotTakenAsPath" above is decided only because "b" is not a tree tag; with it,
// both splits are tag strings of tree tags and the one with fewer commas wins: the limit of
// the rule.
TEST(PlainFileTags, TieBetweenTreeTagSplitsTakesFewestCommasAndCounts) {
  // The tails "a,b+" and "b+" are both made of these tags. The second has no comma and wins, which
  // moves "a" into the path.
  std::vector<std::string> tree = {"a,b", "b"};
  auto read = readPlainFileTags(fileTagHeader() + kHash + ",D:\\x.jpg,a,b+\r\n", tree);
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read.records.size(), 1u);
  EXPECT_EQ(read.records[0].path, "D:\\x.jpg,a");
  EXPECT_EQ(read.records[0].tags, "b+");
  EXPECT_EQ(read.counts.ambiguous, 1);
}

// With no tags to compare with, any tail ending in "+" will do. The first line can be split in two
// ways and is counted; the second has a single split and is not.
TEST(PlainFileTags, WithoutTreeTagsAnyTagStringIsTakenAndTiesCounted) {
  auto read = readPlainFileTags(
      fileTagHeader() + kHash + ",D:\\x.jpg,a,b+\r\n" + kHash2 + ",D:\\y.jpg,c+\r\n", {});
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read.records.size(), 2u);
  EXPECT_EQ(read.records[0].path, "D:\\x.jpg,a");
  EXPECT_EQ(read.counts.ambiguous, 1);
  // Only the first record had more commas than its three fields need.
  EXPECT_EQ(read.counts.reshaped, 1);
}

TEST(PlainFileTags, LineNumbersCountJoinedLineBreaks) {
  const auto tree = treeTags();
  std::string body =
      kHash + ",D:\\x.jpg," + gbk("晴\r\n天+") + "\r\n" + kHash2 + ",D:\\y.jpg,z\r\n";
  auto read = readPlainFileTags(fileTagHeader() + body, tree);
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read.records.size(), 2u);
  EXPECT_EQ(read.records[0].line, 2);
  EXPECT_EQ(read.records[1].line, 4);
  EXPECT_EQ(read.counts.reshaped, 1);
}

// Shared by the fault tests of both readers.
struct FaultCase {
  const char* name;
  std::string file;
  PlainFault fault;
  std::int64_t line;
  // Counted from 1; 0 when the fault concerns the line as a whole and not one field.
  int field;
};

// Each file breaks one rule. Two lone lead bytes are refused, one inside a path and one at the end
// of a short tag string, since neither sits at the full field width where a cut could have left
// it. The literal with a zero byte carries the s suffix because a plain C string would end at that
// byte and the fault would vanish from the test.
std::vector<FaultCase> fileFaultCases() {
  const std::string h = fileTagHeader();
  return {
      {"Empty", "", PlainFault::WrongHeader, 1, 0},
      {"OtherHeader", "hash,path,tags\r\n", PlainFault::WrongHeader, 1, 0},
      {"TagHeader", tagHeader(), PlainFault::WrongHeader, 1, 0},
      {"ShortHash", h + "0123,D:\\x.jpg,a+\r\n", PlainFault::BadHash, 2, 1},
      {"UpperCaseHash", h + "0123456789ABCDEF0123456789abcdef,D:\\x,a+\r\n", PlainFault::BadHash, 2,
       1},
      {"NoSeparator", h + kHash + "\r\n", PlainFault::WrongFieldCount, 2, 0},
      {"OneSeparator", h + kHash + ",D:\\x.jpg\r\n", PlainFault::WrongFieldCount, 2, 0},
      // Several splits and none gives a tag string: the line does not have the layout.
      {"SeveralSplitsNoTagString", h + kHash + ",D:\\x,y,z\r\n", PlainFault::WrongFieldCount, 2, 0},
      {"NulInPath", h + kHash + ",D:\\x\0y,a+\r\n"s, PlainFault::NulByte, 2, 0},
      {"LoneLeadInsidePath", h + kHash + ",D:\\\x81 x.jpg,a+\r\n", PlainFault::NotGbk, 2, 2},
      {"LoneLeadEndingShortTagString", h + kHash + ",D:\\x.jpg,a+\x81\r\n", PlainFault::NotGbk, 2,
       3},
      {"FaultOnThirdLine", h + kHash + ",D:\\x.jpg,a+\r\n" + kHash2 + ",D:\\y\r\n",
       PlainFault::WrongFieldCount, 3, 0},
  };
}

void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class PlainFileTagFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(PlainFileTagFaults, AreNamedWithTheirLine) {
  const FaultCase& c = GetParam();
  auto read = readPlainFileTags(c.file, treeTags());
  EXPECT_EQ(read.error.fault, c.fault);
  EXPECT_EQ(read.error.line, c.line);
  EXPECT_EQ(read.error.field, c.field);
  EXPECT_TRUE(read.records.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, PlainFileTagFaults, ::testing::ValuesIn(fileFaultCases()),
                         [](const auto& info) { return std::string(info.param.name); });

// Has no ambiguous count: the text is the last field and the two before it are integers, so it
// simply takes everything after the second comma.
struct TagCase {
  const char* name;
  std::string body;
  std::vector<testing::PlainTagRow> expected;
  int cutDropped;
  // Records whose text held a comma or a line break and so did not fit the plain three-field line.
  int reshaped;
};

// CommasInText gives "a,b,,c" with both inner commas kept, and CrLfInsideText joins "天" to the
// line above because it does not begin like an integer. In ExtremeIntegers the lowest value is
// written as -2147483647 - 1, since 2147483648 by itself does not fit an int.
std::vector<TagCase> tagCases() {
  return {
      {"Plain",
       "-1,0," + gbk("风景") + "\r\n0,1," + gbk("人物") + "\r\n",
       {{-1, 0, gbk("风景")}, {0, 1, gbk("人物")}},
       0,
       0},
      {"CommasInText", "-1,0,a,b,,c\r\n", {{-1, 0, "a,b,,c"}}, 0, 1},
      {"CrLfInsideText",
       "-1,0," + gbk("晴\r\n天") + "\r\n-1,1,x\r\n",
       {{-1, 0, gbk("晴\r\n天")}, {-1, 1, "x"}},
       0,
       1},
      {"EmptyText", "-1,0,\r\n", {{-1, 0, ""}}, 0, 0},
      {"TextCutInsideCharacter",
       "-1,0," + std::string(testing::storedText(cutTagText().whole, schema::kTagTextWidth)) +
           "\r\n",
       {{-1, 0, cutTagText().kept}},
       1,
       0},
      {"ExtremeIntegers",
       "-2147483648,2147483647,x\r\n",
       {{-2147483647 - 1, 2147483647, "x"}},
       0,
       0},
  };
}

void PrintTo(const TagCase& c, std::ostream* os) {
  *os << c.name;
}

class PlainTagLines : public ::testing::TestWithParam<TagCase> {};

TEST_P(PlainTagLines, GiveTheirRecords) {
  const TagCase& c = GetParam();
  auto read = readPlainTagList(tagHeader() + c.body);
  ASSERT_TRUE(read.ok()) << static_cast<int>(read.error.fault) << " line " << read.error.line;
  ASSERT_EQ(read.records.size(), c.expected.size());
  for (std::size_t i = 0; i < c.expected.size(); ++i) {
    EXPECT_EQ(read.records[i].parentId, c.expected[i].parentId) << i;
    EXPECT_EQ(read.records[i].ownId, c.expected[i].ownId) << i;
    EXPECT_EQ(read.records[i].text, c.expected[i].text) << i;
  }
  EXPECT_EQ(read.counts.cutDropped, c.cutDropped);
  // A dropped half character does not count as reshaping: TextCutInsideCharacter expects 1 cut and
  // 0 reshaped.
  EXPECT_EQ(read.counts.reshaped, c.reshaped);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlainTagLines, ::testing::ValuesIn(tagCases()),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<FaultCase> tagFaultCases() {
  const std::string h = tagHeader();
  return {
      {"FileTagHeader", fileTagHeader(), PlainFault::WrongHeader, 1, 0},
      {"ParentNotANumber", h + "x,0,a\r\n", PlainFault::NotAnInteger, 2, 1},
      {"OwnIdOutOfRange", h + "-1,2147483648,a\r\n", PlainFault::NotAnInteger, 2, 2},
      {"EmptyParent", h + ",0,a\r\n", PlainFault::NotAnInteger, 2, 1},
      {"OneSeparator", h + "-1,0\r\n", PlainFault::WrongFieldCount, 2, 0},
      // A line that begins like an integer could be a record: it is one, not part of a text.
      {"LineBreakBeforeDigits", h + "-1,0,a\r\n12 b\r\n", PlainFault::WrongFieldCount, 3, 0},
      // A lone lead byte is a cut only at the field's width.
      {"LoneLeadInShortText", h + "-1,0,ab\x81\r\n", PlainFault::NotGbk, 2, 3},
      {"NulInText", h + "-1,0,a\0b\r\n"s, PlainFault::NulByte, 2, 0},
  };
}

class PlainTagFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(PlainTagFaults, AreNamedWithTheirLine) {
  const FaultCase& c = GetParam();
  auto read = readPlainTagList(c.file);
  EXPECT_EQ(read.error.fault, c.fault);
  EXPECT_EQ(read.error.line, c.line);
  EXPECT_EQ(read.error.field, c.field);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlainTagFaults, ::testing::ValuesIn(tagFaultCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlainFormat, QuotedFieldsTellOurExportFromAPlainOne) {
  // A quotation mark counts only where a field begins. In a"b or a" it is part of a plain value,
  // while "/a,b" or "-1" right after a comma or at the start of a line marks a quoted field.
  EXPECT_FALSE(hasQuotedField(fileTagHeader() + kHash + ",D:\\a\"b,x+\r\n"));
  EXPECT_FALSE(hasQuotedField(tagHeader() + "-1,0,a\"\r\n"));
  EXPECT_TRUE(hasQuotedField(fileTagHeader() + kHash + ",\"/a,b\",x+\r\n"));
  EXPECT_TRUE(hasQuotedField(tagHeader() + "\"-1\",0,a\r\n"));
}

// The helper's output for a whole library reads back as the rows it was given, cut as stored.
TEST(PlainFormat, WrittenLibraryReadsBack) {
  std::vector<testing::PlainTagRow> tags = {
      {-1, 0, gbk("风景")}, {0, 1, "a,b"}, {-1, 2, cutTagText().whole}, {2, 3, gbk("晴\r\n天")}};
  auto tagRead = readPlainTagList(testing::plainTagList(tags));
  ASSERT_TRUE(tagRead.ok());
  ASSERT_EQ(tagRead.records.size(), 4u);
  EXPECT_EQ(tagRead.records[2].text, cutTagText().kept);
  EXPECT_EQ(tagRead.records[3].text, gbk("晴\r\n天"));
  EXPECT_EQ(tagRead.counts.cutDropped, 1);

  // The tree is built from the texts just read, not from the rows given, so it holds the cut tag
  // in its shortened form. The file record further down uses the same cut tag and can be matched
  // only against that form.
  std::vector<std::string> tree;
  for (const auto& t : tagRead.records)
    tree.push_back(t.text);
  std::vector<testing::PlainFileRow> files = {
      {kHash, cutPath().whole, gbk("风景+a,b+")},
      {kHash2, gbk("D:\\照片\\2019\\a,b.jpg"),
       gbk("晴\r\n天+") + cutTagText().whole.substr(0, 20) + "+"},
  };
  auto fileRead = readPlainFileTags(testing::plainFileTags(files), tree);
  ASSERT_TRUE(fileRead.ok());
  ASSERT_EQ(fileRead.records.size(), 2u);
  EXPECT_EQ(fileRead.records[0].path, cutPath().kept);
  EXPECT_EQ(fileRead.records[0].tags, gbk("风景+a,b+"));
  EXPECT_EQ(fileRead.records[1].path, gbk("D:\\照片\\2019\\a,b.jpg"));
  EXPECT_EQ(fileRead.records[1].tags, gbk("晴\r\n天+") + cutTagText().kept + "+");
  // One half character from the path of the first record and one from the cut tag inside the
  // second tag string.
  EXPECT_EQ(fileRead.counts.cutDropped, 2);
  EXPECT_EQ(fileRead.counts.ambiguous, 0);
}

}  // namespace
}  // namespace mirovane::maintenance

namespace mirovane::maintenance {
namespace {

// Seeded mutations of a plain library: the plain reader refuses each with a line inside the
// file, or gives GBK texts and well-formed hashes; and the import reads exactly those records,
// or refuses the file where the plain reader does or for a rule of its own (widths, the tree's
// shape).
TEST(PlainFormat, MutatedFilesAreRefusedOrReadIntoValidRecords) {
  std::vector<testing::PlainTagRow> tags = {
      {-1, 0, gbk("风景")}, {0, 1, "a,b"}, {-1, 2, cutTagText().whole}, {2, 3, gbk("晴\r\n天")}};
  std::vector<testing::PlainFileRow> files = {
      {kHash, cutPath().whole, gbk("风景+a,b+")},
      {kHash2, gbk("D:\\照片\\2019\\a,b.jpg"), gbk("晴\r\n天+家+")},
      {"", gbk("E:\\x,y\\z.txt"), ""},
  };
  // Both files are built once and copied in each round, so edits do not pile up from one round to
  // the next.
  const std::string tagFile = testing::plainTagList(tags);
  const std::string fileFile = testing::plainFileTags(files);
  // Separators, line ends, quotes, signs and digits shift the borders of fields and records; the
  // two high bytes can break or re-pair two-byte characters.
  const std::string inserts[] = {",", "\r\n", "\n", "\r", "+", "\x81", "\xB7", "\"", "-", "0"};
  // The fixed seed makes each run repeat the same files, so the round number in a failure is
  // enough to find its input again. The remainders below are used instead of the standard
  // distributions, whose results differ between libraries.
  std::mt19937 random(14);
  for (int round = 0; round < 400; ++round) {
    // Odd rounds change the file-tag file and even rounds the tag list, which makes 200 of each.
    const bool fileTags = round % 2 == 1;
    std::string bytes = fileTags ? fileFile : tagFile;
    const int edits = 1 + static_cast<int>(random() % 3);
    for (int e = 0; e < edits; ++e) {
      // Ranges from 0 to the size inclusive, so text can also be added at the end. The added 1
      // also keeps the divisor above zero after an edit has emptied the file.
      const std::size_t at = random() % (bytes.size() + 1);
      switch (random() % 4) {
        case 0:
          bytes.insert(at, inserts[random() % std::size(inserts)]);
          break;
        case 1:
          // The position may be one past the last byte, where there is nothing to erase or
          // replace; such an edit changes nothing.
          if (at < bytes.size())
            bytes.erase(at, 1);
          break;
        case 2:
          if (at < bytes.size())
            bytes[at] = static_cast<char>(random() % 256);
          break;
        default:
          bytes.resize(at);
      }
    }
    SCOPED_TRACE(::testing::Message() << "round " << round);
    // The highest line number a fault may name. The added 1 covers a last line without a line end
    // and gives 1 for an empty file.
    const std::int64_t lines = 1 + std::count(bytes.begin(), bytes.end(), '\n');
    const auto fields = fileTags ? schema::fileTagTableFields() : schema::tagTableFields();
    const auto tree = treeTags();
    // Gives the same bytes to the import, with the same tree as the plain reader for file tags and
    // an empty one for the tag list.
    CheckedImport imported =
        checkImport(bytes, fileTags ? ImportTarget::FileTags : ImportTarget::Tags, fields, {},
                    fileTags ? std::span<const std::string>(tree) : std::span<const std::string>());
    // The faults the import may raise on a file the plain reader accepts; any other fault means
    // that the two disagree.
    const bool ownRule = imported.error.fault == ImportFault::TooLong ||
                         imported.error.fault == ImportFault::NotATagString ||
                         imported.error.fault == ImportFault::BadOwnId ||
                         imported.error.fault == ImportFault::BadParentId;
    // Holds the records of either table as three strings in field order, so a single loop at the
    // end can compare both kinds.
    std::vector<std::vector<std::string>> texts;
    if (fileTags) {
      auto read = readPlainFileTags(bytes, tree);
      if (!read.ok()) {
        EXPECT_GE(read.error.line, 1);
        EXPECT_LE(read.error.line, lines);
        // What the plain reader refuses the import must refuse as well. After that the round has
        // no records left to compare.
        EXPECT_FALSE(imported.records);
        continue;
      }
      for (const auto& r : read.records) {
        // An empty hash is allowed, as in the third row of files; otherwise it must have its full
        // length.
        EXPECT_TRUE(r.hash.empty() || r.hash.size() == 32u);
        EXPECT_TRUE(isValidGbk(r.path) && isValidGbk(r.tags));
        texts.push_back({r.hash, r.path, r.tags});
      }
    } else {
      auto read = readPlainTagList(bytes);
      if (!read.ok()) {
        EXPECT_GE(read.error.line, 1);
        EXPECT_LE(read.error.line, lines);
        EXPECT_FALSE(imported.records);
        continue;
      }
      for (const auto& r : read.records) {
        EXPECT_TRUE(isValidGbk(r.text));
        texts.push_back({std::to_string(r.parentId), std::to_string(r.ownId), r.text});
      }
    }
    if (!imported.records) {
      // The plain reader accepted this file, so the import needs a rule of its own to turn it
      // down.
      EXPECT_TRUE(ownRule) << static_cast<int>(imported.error.fault);
      continue;
    }
    // A file this program's reader splits the same way is read by it, keeping a half
    // character at the end of a value: the records compare only when the file was read plain.
    if (!imported.plain)
      continue;
    // Stops before the loop, which would otherwise read past the records of the import if it had
    // found fewer.
    ASSERT_EQ(imported.records->recordCount(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
      for (int f = 0; f < 3; ++f) {
        // The import keeps integers as numbers, so they are turned into text here to match the
        // strings collected above.
        if (fields[f].type == FieldType::Integer)
          EXPECT_EQ(std::to_string(imported.records->integer(i, f)), texts[i][f]);
        else
          EXPECT_EQ(imported.records->text(i, f), texts[i][f]);
      }
    }
  }
}

}  // namespace
}  // namespace mirovane::maintenance
