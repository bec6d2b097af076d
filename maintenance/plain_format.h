// Reading a text export written without quoting (GBK, CR LF, commas and line breaks inside
// values written unchanged, texts possibly cut at their width inside a two-byte character),
// as a library kept on another machine writes it. Lines are split by the table's layout rather
// than at every comma. A physical line that could begin a record (even a faulty one) always
// does; only a line that cannot is joined to the value before it, and only when the joined
// record still has the table's layout, so a bad line is refused, never folded into a good one.
// Pure functions on bytes, thread-safe; tagTableTexts uses the store (one thread).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mirovane {
class TableStore;
}  // namespace mirovane

namespace mirovane::maintenance {

// True when some field of the file begins with a double quote (at the start of a line or
// right after a comma).
bool hasQuotedField(std::string_view bytes);

// Whether a file that has no quoted field must be read with the plain reader: its header line
// is whole, and a reader that splits at every comma would split it otherwise or refuse it: a
// line with more or fewer commas than the table has separators (a comma or a line break inside
// a value), a CR that does not end a line, or a half character before a "+" (a tag text cut
// inside a tag string). Every other such file gives the same records either way, but for a half
// character at the end of a value at its width, which this program's reader keeps as the store
// may hold it and the plain reader drops. Quotes are not looked at.
bool needsPlainReading(std::string_view bytes, std::size_t fieldCount);

enum class PlainFault {
  None,
  NulByte,          // a zero byte: no stored text holds one
  WrongHeader,      // line 1 is not the table's field names
  WrongFieldCount,  // a record with fewer separators than the table has fields
  NotAnInteger,     // 父ID or 本ID is not a 32-bit decimal integer
  BadHash,          // the first field is neither empty nor 32 lowercase hexadecimal digits
  NotGbk,           // a text with bytes that are not GBK, beyond a character cut at the width
  EmptyLine,        // an empty line before the last record (line)
  StrayLine,        // a line that cannot begin a record and does not fit the value before it
};

// Why a line could not be joined to the value before it (PlainError::reason).
enum class JoinRefusal {
  None,
  TooLong,      // the joined value would be wider than its field
  NoTagString,  // the joined 标签 would not be a sequence of texts each followed by "+"
};

struct PlainError {
  PlainFault fault = PlainFault::None;
  std::int64_t line = 0;  // 1-based line of the file where the faulty record begins
  int field = 0;          // 1-based field, where one applies
  int expected = 0;       // WrongFieldCount: the table's field count
  int actual = 0;         // WrongFieldCount: the line's comma-separated pieces
  JoinRefusal reason = JoinRefusal::None;  // StrayLine: why it was not joined
};

struct PlainCounts {
  std::int64_t records = 0;     // record lines read
  std::int64_t reshaped = 0;    // of them, records with a comma or a line break inside a value
  std::int64_t ambiguous = 0;   // records with several possible 路径/标签 splits
  std::int64_t cutDropped = 0;  // half characters dropped where a cut left them
  std::int64_t joined = 0;      // physical lines joined to the value before them
};

struct PlainTagRecord {
  std::int32_t parentId = 0;
  std::int32_t ownId = 0;
  std::string text;       // GBK
  std::int64_t line = 0;  // where the record begins in the file
};

struct PlainFileTagRecord {
  std::string hash;
  std::string path;  // GBK, as stored on the machine that wrote it
  std::string tags;  // GBK tag string
  std::int64_t line = 0;
};

template <typename Record>
struct PlainRead {
  std::vector<Record> records;  // in file order; empty when error is set
  PlainCounts counts;
  PlainError error;
  bool ok() const { return error.fault == PlainFault::None; }
};

// The tag table's file: header 父ID,本ID,标签内容; on each record the first two fields are the
// integers and everything after the second comma is the text.
PlainRead<PlainTagRecord> readPlainTagList(std::string_view bytes);

// The file-tag table's file: header hash,路径,标签; the first field is the hash, and the rest is
// split into 路径 and 标签 at the comma for which 标签 reads as a sequence of texts each followed
// by "+". Splits whose texts are all in treeTags (GBK tag texts of the tag tree) are preferred;
// when several splits remain, the one with the fewest commas in 标签 is taken and the record
// is counted as ambiguous. A line with several splits none of which gives such a tag string
// does not have the table's layout (WrongFieldCount).
PlainRead<PlainFileTagRecord> readPlainFileTags(std::string_view bytes,
                                                std::span<const std::string> treeTags);

// What a closing notice says of a plain reading: one sentence (UTF-8) giving the counts.
std::string plainSummary(const PlainCounts& counts);

// The 标签内容 of every record of the tag table: the tag tree's texts as last saved, which
// plain file-tag lines are split against. Makes the tag table current; empty when it is not
// open.
std::vector<std::string> tagTableTexts(TableStore& store);

}  // namespace mirovane::maintenance
