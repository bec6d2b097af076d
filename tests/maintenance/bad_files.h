// Small import files that must be refused, one per kind of fault, with the line the refusal
// must name. Bytes are GBK.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "library/startup.h"
#include "maintenance/text_import.h"

namespace mirovane::testing {

inline const std::string kTagHeader = "\xb8\xb8ID,\xb1\xbeID,\xb1\xea\xc7\xa9\xc4\xda\xc8\xdd\r\n";
inline const std::string kFileTagHeader = "hash,\xc2\xb7\xbe\xb6,\xb1\xea\xc7\xa9\r\n";

struct BadFile {
  std::string name;
  const char* table;
  bool exists;  // false: there is no file at all
  std::string bytes;
  maintenance::ImportFault fault;
  int line;
  int field;  // 0 when the fault is not about one field
};

inline void PrintTo(const BadFile& c, std::ostream* os) {
  *os << c.name;
}

inline std::vector<BadFile> badFiles() {
  using F = maintenance::ImportFault;
  const char* tag = kTagTableName;
  const char* file = kFileTagTableName;
  const std::string& th = kTagHeader;
  const std::string& fh = kFileTagHeader;
  return {
      {"MissingTagFile", tag, false, "", F::Missing, 0, 0},
      {"MissingFileTagFile", file, false, "", F::Missing, 0, 0},
      {"EmptyFile", tag, true, "", F::WrongHeader, 1, 0},
      {"HeaderOfTheOtherTable", tag, true, fh, F::WrongHeader, 1, 0},
      {"HeaderMissingAField", file, true, "hash,\xc2\xb7\xbe\xb6\r\n", F::WrongHeader, 1, 0},
      {"TooManyFields", tag, true, th + "-1,0,A\r\n0,1,B,C\r\n", F::WrongFieldCount, 3, 0},
      {"TooFewFields", file, true, fh + "h,p\r\n", F::WrongFieldCount, 2, 0},
      {"BlankLine", tag, true, th + "-1,0,A\r\n\r\n", F::WrongFieldCount, 3, 0},
      {"TextInParentId", tag, true, th + "x,0,A\r\n", F::NotAnInteger, 2, 1},
      {"EmptyOwnId", tag, true, th + "-1,0,A\r\n-1,,B\r\n", F::NotAnInteger, 3, 2},
      {"IdBeyond32Bits", tag, true, th + "2147483648,0,A\r\n", F::NotAnInteger, 2, 1},
      {"SpaceAfterId", tag, true, th + "-1,0 ,A\r\n", F::NotAnInteger, 2, 2},
      {"LoneLeadByte", tag, true, th + "-1,0,A\x81\r\n", F::NotGbk, 2, 3},
      {"ByteFF", file, true, fh + "h,\xff,t\r\n", F::NotGbk, 2, 2},
      {"QuoteInsideField", file, true, fh + "h,a\"b,t\r\n", F::BadQuoting, 2, 0},
      {"TextAfterClosingQuote", file, true, fh + "h,\"a\"b,t\r\n", F::BadQuoting, 2, 0},
      {"UnclosedQuote", file, true, fh + "h,p,t\r\nh,\"p,t\r\n", F::BadQuoting, 3, 0},
      {"LfLineEnd", file, true, fh + "h,p,t\n", F::BadLineEnd, 2, 0},
      {"LastLineUnended", file, true, fh + "h,p,t\r\nh2,p,t", F::BadLineEnd, 3, 0},
      // The quoted line break counts as a line, so the broken record is on line 4.
      {"FaultAfterTwoLineField", file, true, fh + "h,\"two\r\nlines\",t\r\nh2,p\r\n",
       F::WrongFieldCount, 4, 0},
  };
}

}  // namespace mirovane::testing
