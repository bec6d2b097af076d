// Hostile import files, one per fault, with the line (and byte column, field) the refusal must
// name; and harmless edits that must be accepted, with the exact records they hold. Bytes are
// GBK unless a case says otherwise.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "library/schema.h"
#include "maintenance/text_import.h"
#include "tests/support/temp_dir.h"

namespace mirovane::testing {

inline const std::string kTagHeader = "\xb8\xb8ID,\xb1\xbeID,\xb1\xea\xc7\xa9\xc4\xda\xc8\xdd\r\n";
inline const std::string kFileTagHeader = "hash,\xc2\xb7\xbe\xb6,\xb1\xea\xc7\xa9\r\n";
inline const std::string kHash = "0123456789abcdef0123456789abcdef";
inline const std::string kBom = "\xEF\xBB\xBF";
// The file-tag header as a text editor saves it in UTF-8.
inline const std::string kFileTagHeaderUtf8 =
    "hash,\xe8\xb7\xaf\xe5\xbe\x84,\xe6\xa0\x87\xe7\xad\xbe\r\n";

// What stands at the import path.
enum class Setup { Bytes, Missing, Fifo, LinkToDevZero, Directory };

struct BadFile {
  std::string name;
  maintenance::ImportTarget target;
  Setup setup;
  std::string bytes;
  maintenance::ImportFault fault;
  int line;    // 0: the fault is about the whole file
  int column;  // 0: not checked
  int field;   // 0: not about one field
};

inline void PrintTo(const BadFile& c, std::ostream* os) {
  *os << c.name;
}

inline std::vector<BadFile> badFiles() {
  using F = maintenance::ImportFault;
  using maintenance::ImportTarget;
  const auto tag = ImportTarget::Tags;
  const auto file = ImportTarget::FileTags;
  const std::string& th = kTagHeader;
  const std::string& fh = kFileTagHeader;
  const std::string h = kHash;
  const std::string nul(1, '\0');
  return {
      {"Missing", tag, Setup::Missing, "", F::Missing, 0, 0, 0},
      {"Fifo", file, Setup::Fifo, "", F::NotRegularFile, 0, 0, 0},
      {"LinkToDevZero", file, Setup::LinkToDevZero, "", F::NotRegularFile, 0, 0, 0},
      {"Directory", tag, Setup::Directory, "", F::NotRegularFile, 0, 0, 0},
      {"EmptyFile", tag, Setup::Bytes, "", F::WrongHeader, 1, 0, 0},
      {"OnlyEmptyLines", tag, Setup::Bytes, "\r\n\n", F::WrongHeader, 1, 0, 0},
      {"HeaderOfTheOtherTable", tag, Setup::Bytes, fh, F::WrongHeader, 1, 0, 0},
      {"HeaderMissingAField", file, Setup::Bytes, "hash,\xc2\xb7\xbe\xb6\r\n", F::WrongHeader, 1, 0,
       0},
      // A broken first line is named for what is broken, not as a wrong header.
      {"HeaderNotGbk", file, Setup::Bytes, "hash\xff,\xc2\xb7\xbe\xb6\r\n", F::NotGbk, 1, 5, 0},
      {"CrOnlyLineEnds", tag, Setup::Bytes, "\xb8\xb8ID,\xb1\xbeID,x\r-1,0,A\r", F::BadLineEnd, 1,
       12, 0},
      {"NulInHeader", file, Setup::Bytes, "ha" + nul + "sh\r\n", F::NulByte, 1, 3, 0},
      {"NulInHash", file, Setup::Bytes, fh + h.substr(0, 10) + nul + h.substr(11) + ",/p,t\r\n",
       F::NulByte, 2, 11, 0},
      {"NulEndsTheFile", file, Setup::Bytes, fh + h + ",/p,t\r\n" + nul, F::NulByte, 3, 1, 0},
      {"Utf16", tag, Setup::Bytes,
       std::string("\xff\xfe-\0"
                   "1\0",
                   6),
       F::NulByte, 1, 4, 0},
      // Unquoted, a comma may stand inside a value; but no split of this line gives a tag string.
      {"TooManyFields", file, Setup::Bytes, fh + h + ",/p,t,u\r\n", F::WrongFieldCount, 2, 0, 0},
      {"TooFewFields", file, Setup::Bytes, fh + h + ",p\r\n", F::WrongFieldCount, 2, 0, 0},
      {"EmptyLineInTheMiddle", tag, Setup::Bytes, th + "-1,0,A\r\n\r\n-1,1,B\r\n", F::EmptyLine, 3,
       0, 0},
      // Unquoted, a lone CR belongs to its value; in a file with quoting it breaks the line.
      {"LoneCrInAQuotedFile", file, Setup::Bytes, fh + "\"\",p\rq,t\r\n", F::BadLineEnd, 2, 5, 0},
      {"TextInParentId", tag, Setup::Bytes, th + "x,0,A\r\n", F::NotAnInteger, 2, 0, 1},
      {"EmptyOwnId", tag, Setup::Bytes, th + "-1,0,A\r\n-1,,B\r\n", F::NotAnInteger, 3, 0, 2},
      {"SpaceAfterId", tag, Setup::Bytes, th + "-1,0 ,A\r\n", F::NotAnInteger, 2, 0, 2},
      {"IdBeyond32Bits", tag, Setup::Bytes, th + "-1,2147483648,A\r\n", F::OutOfRange, 2, 0, 2},
      {"IdOfTwentyDigits", tag, Setup::Bytes, th + "-99999999999999999999,0,A\r\n", F::OutOfRange,
       2, 0, 1},
      // Deleting a line would re-parent the tags after it: the numbering gives it away.
      {"DeletedTagLine", tag, Setup::Bytes, th + "-1,0,A\r\n0,2,C\r\n", F::BadOwnId, 3, 0, 2},
      {"TagsOutOfOrder", tag, Setup::Bytes, th + "-1,1,B\r\n-1,0,A\r\n", F::BadOwnId, 2, 0, 2},
      {"ParentIsItself", tag, Setup::Bytes, th + "-1,0,A\r\n1,1,B\r\n", F::BadParentId, 3, 0, 1},
      {"ParentBelowMinusOne", tag, Setup::Bytes, th + "-2,0,A\r\n", F::BadParentId, 2, 0, 1},
      {"FirstTagWithAParent", tag, Setup::Bytes, th + "0,0,A\r\n", F::BadParentId, 2, 0, 1},
      {"LoneLeadByte", tag, Setup::Bytes, th + "-1,0,A\x81\r\n", F::NotGbk, 2, 7, 3},
      {"ByteFFInPath", file, Setup::Bytes, fh + "," + "/a\xff,t\r\n", F::NotGbk, 2, 4, 2},
      {"BadGbkBeforeAWrongFieldCount", file, Setup::Bytes, fh + ",\xff,t\r\n,p\r\n", F::NotGbk, 2,
       2, 2},
      {"ShortHash", file, Setup::Bytes, fh + "abc,/p,t\r\n", F::BadHash, 2, 0, 1},
      {"UpperCaseHash", file, Setup::Bytes, fh + "0123456789ABCDEF0123456789abcdef,/p,t\r\n",
       F::BadHash, 2, 0, 1},
      {"HashOf33Digits", file, Setup::Bytes, fh + h + "0,/p,t\r\n", F::BadHash, 2, 0, 1},
      {"RepeatedOverlongHash", file, Setup::Bytes, fh + h + "0,/p,t\r\n" + h + "0,/q,u\r\n",
       F::BadHash, 2, 0, 1},
      {"TenMegabyteField", file, Setup::Bytes,
       fh + h + ",/" + std::string(10 << 20, 'x') + ",t\r\n", F::TooLong, 2, 0, 2},
      // A spreadsheet that took the columns as numbers: "007+" saved back as "7", "1e5+" as
      // "1.00E+05". Only a tag string cut at its full width may end without "+".
      {"TagStringSavedAsNumber", file, Setup::Bytes, fh + h + ",/p,t+\r\n" + h + ",/q,7\r\n",
       F::NotATagString, 3, 0, 3},
      {"TagStringSavedInExponentForm", file, Setup::Bytes, fh + h + ",/p,1.00E+05\r\n",
       F::NotATagString, 2, 0, 3},
      {"TagStringOf511BytesWithoutPlus", file, Setup::Bytes,
       fh + h + ",/p," + std::string(511, 't') + "\r\n", F::NotATagString, 2, 0, 3},
      {"TagTextOf21Bytes", tag, Setup::Bytes, th + "-1,0," + std::string(21, 'a') + "\r\n",
       F::TooLong, 2, 0, 3},
      // A quoting fault is named in a file that quotes (line 2's needs its quotes) when the
      // reading as written without quoting fails sooner (a hash in quotes).
      {"UnclosedQuote", file, Setup::Bytes, fh + "\"" + h + "\",\"a,b\",t+\r\n,\"p,t+\r\n",
       F::BadQuoting, 3, 2, 0},
      // The quoted line break counts as a line, so the broken record is on line 4.
      {"FaultAfterTwoLineField", file, Setup::Bytes, fh + ",\"two\r\nlines\",t+\r\n,p\r\n",
       F::WrongFieldCount, 4, 0, 0},
      {"Utf8CharacterWithoutGbkForm", file, Setup::Bytes,
       kBom + kFileTagHeaderUtf8 + ",/\xe7\x85\xa7/\xf0\x9f\x98\x80.jpg,t\r\n", F::NoGbkForm, 2, 7,
       0},
      {"Utf8MarkThenOtherBytes", file, Setup::Bytes, kBom + kFileTagHeaderUtf8 + ",/\xd5\xd5,t\r\n",
       F::NotUtf8, 2, 3, 0},
  };
}

// Puts what the case describes at path; false when that failed.
inline bool setUp(const BadFile& bad, const std::string& path) {
  switch (bad.setup) {
    case Setup::Bytes:
      return writeFile(path, bad.bytes);
    case Setup::Missing:
      return true;
    case Setup::Fifo:
      return ::mkfifo(path.c_str(), 0600) == 0;
    case Setup::LinkToDevZero:
      return ::symlink("/dev/zero", path.c_str()) == 0;
    case Setup::Directory:
      return std::filesystem::create_directory(path);
  }
  return false;
}

using Records = std::vector<std::vector<FieldValue>>;

struct GoodFile {
  std::string name;
  maintenance::ImportTarget target;
  std::string bytes;
  Records records;  // the table afterwards (a tag import replaces, a file-tag one goes into an
                    // empty table)
};

inline void PrintTo(const GoodFile& c, std::ostream* os) {
  *os << c.name;
}

inline std::vector<GoodFile> goodFiles() {
  using maintenance::ImportTarget;
  const auto tag = ImportTarget::Tags;
  const auto file = ImportTarget::FileTags;
  const std::string& th = kTagHeader;
  const std::string& fh = kFileTagHeader;
  auto s = [](std::string t) { return FieldValue(std::move(t)); };
  const std::string zhao = "\xd5\xd5";        // 照 in GBK
  const std::string zhaoU8 = "\xe7\x85\xa7";  // 照 in UTF-8
  const Records oneFile = {{s(kHash), s("/d/" + zhao), s("t+")}};
  const Records twoTags = {{-1, 0, s("A")}, {0, 1, s(zhao)}};
  // A text the store cut at 20 bytes inside a character: its last byte is a lone lead byte.
  const std::string cut = "a" + std::string(
                                    "\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5\xd5"
                                    "\xd5\xd5\xd5\xd5\xd5\xd5\xd5");
  return {
      {"HeaderOnly", tag, th, {}},
      {"IntegersAndTexts",
       tag,
       th + "-1,0,A\r\n0,1,\r\n-1,2," + zhao + "\r\n",
       {{-1, 0, s("A")}, {0, 1, s("")}, {-1, 2, s(zhao)}}},
      {"QuotedFields",
       file,
       fh + "\"" + kHash + "\",\"a,b\",\"say \"\"hi\"\"+\"\r\n\"\",\"two\r\nlines\",\"\"\r\n",
       {{s(kHash), s("a,b"), s("say \"hi\"+")}, {s(""), s("two\r\nlines"), s("")}}},
      {"HeaderInCapitals",
       file,
       "HASH,\xc2\xb7\xbe\xb6,\xb1\xea\xc7\xa9\r\n" + kHash + ",p,t+\r\n",
       {{s(kHash), s("p"), s("t+")}}},
      {"LfOnly", tag,
       "\xb8\xb8ID,\xb1\xbeID,\xb1\xea\xc7\xa9\xc4\xda\xc8\xdd\n-1,0,A\n0,1," + zhao + "\n",
       twoTags},
      {"MixedLineEnds", tag, th + "-1,0,A\n0,1," + zhao + "\r\n", twoTags},
      {"NoLineEndAtTheEnd", tag, th + "-1,0,A\r\n0,1," + zhao, twoTags},
      {"NoLineEndAfterAnEmptyLastField",
       file,
       fh + kHash + ",/d/" + zhao + ",",
       {{s(kHash), s("/d/" + zhao), s("")}}},
      {"TrailingEmptyLines", tag, th + "-1,0,A\r\n0,1," + zhao + "\r\n\r\n\n\r\n", twoTags},
      {"Utf8WithMark", file, kBom + kFileTagHeaderUtf8 + kHash + ",/d/" + zhaoU8 + ",t+\r\n",
       oneFile},
      {"Utf8WithoutMark", file, kFileTagHeaderUtf8 + kHash + ",/d/" + zhaoU8 + ",t+\r\n", oneFile},
      {"EmptyHashes",
       file,
       fh + ",/a,x+\r\n,/b,y+\r\n",
       {{s(""), s("/a"), s("x+")}, {s(""), s("/b"), s("y+")}}},
      {"TextCutAtItsWidth", tag, th + "-1,0," + cut + "\r\n", {{-1, 0, s(cut)}}},
      // Unquoted, everything after the second comma is the tag's text.
      {"CommaInAnUnquotedTagText",
       tag,
       th + "-1,0,A\r\n0,1,B,C\r\n",
       {{-1, 0, s("A")}, {0, 1, s("B,C")}}},
      {"LoneCrInAnUnquotedValue", file, fh + ",p\rq,t+\r\n", {{s(""), s("p\rq"), s("t+")}}},
      // Where the quoted reading fails, the file is read as written: quotes stay in the value.
      {"QuoteInsideField", file, fh + ",a\"b,t+\r\n", {{s(""), s("a\"b"), s("t+")}}},
      {"TextAfterClosingQuote", file, fh + ",\"a\"b,t+\r\n", {{s(""), s("\"a\"b"), s("t+")}}},
      {"FieldsOfFullWidth",
       file,
       fh + kHash + "," + std::string(200, 'p') + "," + std::string(512, 't') + "\r\n",
       {{s(kHash), s(std::string(200, 'p')), s(std::string(512, 't'))}}},
  };
}

}  // namespace mirovane::testing
