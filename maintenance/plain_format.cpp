#include "maintenance/plain_format.h"
#include "maintenance/plain_records.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>

#include "library/names.h"
#include "library/schema.h"
#include "library/table_store.h"
#include "maintenance/gbk_check.h"
#include "maintenance/tag_texts.h"
#include "text/gbk.h"

namespace mirovane::maintenance {

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// Whether a physical line (without its line end) could begin a record.
using RecordStart = bool (*)(std::string_view line);
// Whether a record read so far could end where it stands.
using RecordEnd = bool (*)(std::string_view record);

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isLowerHex(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f');
}

// A GBK trail byte: 0x40..0xFE but 0x7F. ",", "+", CR and LF are never one, so a lead byte
// followed by one of them is half a character.
bool isTrailByte(unsigned char b) {
  return b >= 0x40 && b <= 0xFE && b != 0x7F;
}

bool isHexDigit(char c) {
  return isLowerHex(c) || (c >= 'A' && c <= 'F');
}

// Whether a physical line (without its line end) could begin a record of the tag table, even a
// faulty one: it holds a comma, or begins like the integer 父ID. No tag text the tree edits holds
// a line break, so anything close to a record is taken as one and judged as such.
bool tagLineCanStart(std::string_view line) {
  return line.find(',') != kNone || (!line.empty() && (line[0] == '-' || isDigit(line[0])));
}

// Whether a physical line could begin a record of the file-tag table, even a faulty one: it has
// a record's number of separators, or its first piece is empty, hexadecimal or as long as a
// hash (a mistyped fingerprint).
bool fileTagLineCanStart(std::string_view line) {
  const std::size_t comma = line.find(',');
  if (comma != kNone && line.find(',', comma + 1) != kNone)
    return true;
  const std::string_view first = line.substr(0, comma);
  if (comma != kNone && first.empty())
    return true;
  return first.size() == static_cast<std::size_t>(schema::kHashWidth) ||
         std::all_of(first.begin(), first.end(), isHexDigit);
}

// A tag text may hold anything, so a tag record can never be told complete by its bytes.
bool tagRecordMayEnd(std::string_view) {
  return false;
}

// A file-tag record may end where it has its separators and the split at its last comma gives
// a tag string: empty, or ending in "+". A line after such a record is never joined to it.
bool fileTagRecordMayEnd(std::string_view record) {
  const std::size_t comma = record.find(',');
  if (comma == kNone || record.find(',', comma + 1) == kNone)
    return false;
  return record.back() == ',' || record.back() == '+';
}

// A physical line of a record after its first, joined to the value before it.
struct Joins {
  int count = 0;
  std::int64_t firstLine = 0;  // the first joined line of the file; 0: none
};

// Walks the file record by record. A record is a physical line plus every following line that
// cannot begin a record, as long as the record so far cannot end (their line breaks belong to
// the value they stand in); an empty line, a line that could begin a record, a record that may
// end, or nothing but line breaks ends it.
class RecordScanner {
 public:
  RecordScanner(std::string_view bytes, RecordStart start, RecordEnd end)
      : m_b(bytes), m_start(start), m_end(end), m_lastContent(bytes.find_last_not_of("\r\n")) {}

  // The next record, without its line end, the line of the file it begins on and the lines
  // joined to it; false at the end of the file, or with *error set at an empty line before the
  // last record. The header is the first line, whatever follows it.
  bool next(std::string_view& record, std::int64_t& line, bool header, Joins& joins,
            PlainError* error) {
    joins = Joins{};
    if (m_pos >= m_b.size() || (!header && onlyLineBreaksFrom(m_pos)))
      return false;
    line = m_line;
    const std::size_t begin = m_pos;
    if (!header && lineAt(begin).empty()) {
      *error = PlainError{PlainFault::EmptyLine, m_line, 0, 0, 0};
      return false;
    }
    std::int64_t physical = m_line;
    for (std::size_t from = m_pos;;) {
      std::size_t lf = m_b.find('\n', from);
      if (lf == kNone) {
        record = m_b.substr(begin);
        advanceTo(m_b.size());
        return true;
      }
      ++physical;
      const std::size_t end = (lf > begin && m_b[lf - 1] == '\r') ? lf - 1 : lf;
      const std::string_view following = lineAt(lf + 1);
      if (header || onlyLineBreaksFrom(lf + 1) || following.empty() || m_start(following) ||
          m_end(m_b.substr(begin, end - begin))) {
        record = m_b.substr(begin, end - begin);
        advanceTo(lf + 1);
        return true;
      }
      if (joins.count++ == 0)
        joins.firstLine = physical;
      from = lf + 1;
    }
  }

  std::size_t position() const { return m_pos; }

 private:
  // The physical line starting at pos, without its line end.
  std::string_view lineAt(std::size_t pos) const {
    std::string_view rest = m_b.substr(pos);
    rest = rest.substr(0, rest.find('\n'));
    if (!rest.empty() && rest.back() == '\r' && pos + rest.size() < m_b.size())
      rest.remove_suffix(1);
    return rest;
  }

  bool onlyLineBreaksFrom(std::size_t pos) const {
    return m_lastContent == kNone || pos > m_lastContent;
  }

  void advanceTo(std::size_t pos) {
    m_line += std::count(m_b.begin() + static_cast<std::ptrdiff_t>(m_pos),
                         m_b.begin() + static_cast<std::ptrdiff_t>(pos), '\n');
    m_pos = pos;
  }

  std::string_view m_b;
  RecordStart m_start;
  RecordEnd m_end;
  std::size_t m_lastContent;  // the last byte that is not a line break; kNone: none
  std::size_t m_pos = 0;
  std::int64_t m_line = 1;
};

bool hasSeparatorInside(std::string_view value) {
  return value.find_first_of(",\r\n") != kNone;
}

// Where the half character a cut left stands in raw: its last byte, when raw is exactly width
// bytes long and ends in a lead byte that starts a character; kNone otherwise.
std::size_t halfAtEnd(std::string_view raw, std::size_t width) {
  if (raw.size() != width)
    return kNone;
  for (std::size_t i = 0; i < raw.size();) {
    const auto b = static_cast<unsigned char>(raw[i]);
    if (!text::isLeadByte(b)) {
      ++i;
    } else if (i + 1 == raw.size()) {
      return i;
    } else {
      i += isTrailByte(static_cast<unsigned char>(raw[i + 1])) ? 2 : 1;
    }
  }
  return kNone;
}

// The characters of the rest of a file-tag line (after the hash) that are not GBK, found in one
// walk. Every comma stands at a character start (a comma is never a trail byte), so a part
// between commas has exactly the faults of the whole that lie inside it, and each possible
// split is judged without walking its parts again.
class LineFaults {
 public:
  explicit LineFaults(std::string_view rest) {
    const std::size_t n = rest.size();
    for (std::size_t i = 0; i < n;) {
      const unsigned char b = static_cast<unsigned char>(rest[i]);
      if (b < 0x80) {
        ++i;
      } else if (!text::isLeadByte(b)) {
        if (!isValidGbk(rest.substr(i, 1)))
          m_bad.push_back(i);
        ++i;
      } else if (i + 1 < n && isTrailByte(static_cast<unsigned char>(rest[i + 1]))) {
        if (!isValidGbk(rest.substr(i, 2)))
          m_bad.push_back(i);
        i += 2;
      } else {
        // Half a character: a tag text cut in the tag table when a "+" follows.
        if (i + 1 < n && rest[i + 1] == '+')
          m_halfBeforePlus.push_back(i);
        else
          m_bad.push_back(i);
        m_half.push_back(i);
        ++i;
      }
    }
  }

  // Whether [begin, end) is GBK once the half characters a cut can leave are dropped: its last
  // byte when the part is exactly `width` long, and, in a tag string, one before each "+".
  // Sets *dropped to their number.
  bool clean(std::size_t begin, std::size_t end, std::size_t width, bool tagString,
             int* dropped) const {
    const bool cutAtEnd = end > begin && end - begin == width && contains(m_half, end - 1) &&
                          contains(m_bad, end - 1);
    std::size_t bad = count(m_bad, begin, end);
    std::size_t halves = tagString ? count(m_halfBeforePlus, begin, end) : 0;
    if (!tagString)
      bad += count(m_halfBeforePlus, begin, end);
    // A half character at the very end counts among the faults unless a cut left it there.
    if (cutAtEnd)
      --bad;
    *dropped = static_cast<int>(halves + (cutAtEnd ? 1 : 0));
    return bad == 0;
  }

  // The half characters in [begin, end), ascending.
  std::span<const std::size_t> halves(std::size_t begin, std::size_t end) const {
    auto first = std::lower_bound(m_half.begin(), m_half.end(), begin);
    auto last = std::lower_bound(first, m_half.end(), end);
    return {first, last};
  }

 private:
  static bool contains(const std::vector<std::size_t>& v, std::size_t pos) {
    return std::binary_search(v.begin(), v.end(), pos);
  }
  static std::size_t count(const std::vector<std::size_t>& v, std::size_t begin, std::size_t end) {
    return static_cast<std::size_t>(std::lower_bound(v.begin(), v.end(), end) -
                                    std::lower_bound(v.begin(), v.end(), begin));
  }

  std::vector<std::size_t> m_bad;             // not GBK wherever it stands
  std::vector<std::size_t> m_halfBeforePlus;  // half characters followed by "+"
  std::vector<std::size_t> m_half;            // every half character
};

// One way of splitting the rest of a file-tag line into 路径 and 标签 at a comma, ranked: 0 a tag
// string of tree tags, 1 a tag string of some texts, 2 anything else; 3 more when a part is
// wider than its field.
struct Split {
  std::size_t comma = 0;
  int rank = 0;
  int pathDropped = 0;
  int tagsDropped = 0;
};

// Reads a file record by record, finding where each record's fields lie and which bytes of
// them are half characters to drop. Integers, the hash and GBK are left to the caller, except
// where the split of a file-tag line depends on them.
class PlainReader {
 public:
  struct Cell {
    std::size_t offset = 0;  // in the file's bytes
    std::size_t length = 0;
  };
  struct Record {
    std::int64_t line = 0;
    std::array<Cell, 3> cells;
    std::vector<std::size_t> drops;  // file offsets of half characters to drop, ascending
    int notGbkField = 0;  // file-tag lines: no split was GBK; the field at fault in the last
  };

  PlainReader(std::string_view bytes, bool fileTags, std::span<const std::string> treeTags)
      : m_b(bytes),
        m_fileTags(fileTags),
        m_scanner(bytes, fileTags ? fileTagLineCanStart : tagLineCanStart,
                  fileTags ? fileTagRecordMayEnd : tagRecordMayEnd),
        m_tree(fileTags ? treeTags : std::span<const std::string>()) {}

  // The header line's three names; false when the first line does not hold three.
  bool header(std::array<Cell, 3>& cells) {
    std::string_view line;
    std::int64_t number = 0;
    Joins joins;
    PlainError error;
    if (!m_scanner.next(line, number, true, joins, &error))
      return false;
    std::size_t pos = 0;
    for (std::size_t f = 0; f < cells.size(); ++f) {
      std::size_t comma = line.find(',', pos);
      bool last = f + 1 == cells.size();
      if (last != (comma == kNone))
        return false;
      cells[f] = cell(line, pos, last ? line.size() : comma);
      pos = comma + 1;
    }
    return true;
  }

  // The next record; false at the end of the file, or on a fault with *error set.
  bool next(Record& r, PlainError* error) {
    std::string_view record;
    r.drops.clear();
    r.notGbkField = 0;
    if (!m_scanner.next(record, r.line, false, m_joins, error))
      return false;
    const bool ok = m_fileTags ? fileTagRecord(record, r, error) : tagRecord(record, r, error);
    if (ok) {
      ++m_counts.records;
      m_counts.cutDropped += static_cast<std::int64_t>(r.drops.size());
      m_counts.joined += m_joins.count;
    }
    return ok;
  }

  const PlainCounts& counts() const { return m_counts; }
  std::size_t position() const { return m_scanner.position(); }

 private:
  Cell cell(std::string_view record, std::size_t begin, std::size_t end) const {
    return Cell{static_cast<std::size_t>(record.data() - m_b.data()) + begin, end - begin};
  }

  // A record with joined lines that does not have the table's layout: the first joined line
  // is at fault, for it could not begin a record either.
  bool strayLine(JoinRefusal reason, PlainError* error) const {
    *error = PlainError{PlainFault::StrayLine, m_joins.firstLine, 0, 0, 0, reason};
    return false;
  }

  static bool wrongFieldCount(const Record& r, std::string_view record, PlainError* error) {
    *error = PlainError{PlainFault::WrongFieldCount, r.line, 0, 3,
                        1 + static_cast<int>(std::count(record.begin(), record.end(), ','))};
    return false;
  }

  bool tagRecord(std::string_view record, Record& r, PlainError* error) {
    const std::size_t first = record.find(',');
    const std::size_t second = first == kNone ? kNone : record.find(',', first + 1);
    if (second == kNone)
      return wrongFieldCount(r, record, error);
    r.cells = {cell(record, 0, first), cell(record, first + 1, second),
               cell(record, second + 1, record.size())};
    const std::string_view text = record.substr(second + 1);
    if (m_joins.count > 0 && text.size() > static_cast<std::size_t>(schema::kTagTextWidth))
      return strayLine(JoinRefusal::TooLong, error);
    if (std::size_t half = halfAtEnd(text, schema::kTagTextWidth); half != kNone)
      r.drops.push_back(r.cells[2].offset + half);
    m_counts.reshaped += hasSeparatorInside(text) ? 1 : 0;
    return true;
  }

  bool fileTagRecord(std::string_view record, Record& r, PlainError* error) {
    const auto pathWidth = static_cast<std::size_t>(schema::kPathWidth);
    const auto tagsWidth = static_cast<std::size_t>(schema::kTagsWidth);
    const std::size_t hashEnd = record.find(',');
    if (hashEnd == kNone || record.find(',', hashEnd + 1) == kNone)
      return wrongFieldCount(r, record, error);
    const std::string_view rest = record.substr(hashEnd + 1);

    // Every comma of the rest is a possible split; the best rank wins, and among equals the
    // last comma, which leaves the fewest commas in the tag string.
    const LineFaults faults(rest);
    m_splits.clear();
    int badField = 0;
    std::size_t best = 0;
    for (std::size_t c = rest.find(','); c != kNone; c = rest.find(',', c + 1)) {
      Split split;
      split.comma = c;
      const std::size_t tagsSize = rest.size() - c - 1;
      if (!faults.clean(0, c, pathWidth, false, &split.pathDropped)) {
        badField = 2;
        continue;
      }
      if (!faults.clean(c + 1, rest.size(), tagsWidth, true, &split.tagsDropped)) {
        badField = 3;
        continue;
      }
      const bool cut = tagsSize == tagsWidth;
      std::string_view tags = rest.substr(c + 1);
      if (split.tagsDropped > 0 && tagsSize <= tagsWidth) {
        m_cleaned.clear();
        std::size_t from = c + 1;
        for (std::size_t half : faults.halves(c + 1, rest.size())) {
          m_cleaned.append(rest.substr(from, half - from));
          from = half + 1;
        }
        m_cleaned.append(rest.substr(from));
        tags = m_cleaned;
      }
      // Only a tag string that fits its field is worth matching against the tree.
      if (tagsSize <= tagsWidth && m_tree.composes(tags, cut))
        split.rank = 0;
      else if (tags.empty() || tags.back() == '+' || cut)
        split.rank = 1;
      else
        split.rank = 2;
      if (c > pathWidth || tagsSize > tagsWidth)
        split.rank += 3;
      if (m_splits.empty() || split.rank <= m_splits[best].rank)
        best = m_splits.size();
      m_splits.push_back(split);
    }

    const std::size_t restBegin = hashEnd + 1;
    r.cells[0] = cell(record, 0, hashEnd);
    if (m_splits.empty()) {
      // No split is GBK: the last one is kept so the fault can be named where it stands.
      const std::size_t c = rest.rfind(',');
      r.cells[1] = cell(record, restBegin, restBegin + c);
      r.cells[2] = cell(record, restBegin + c + 1, record.size());
      r.notGbkField = badField;
      return true;
    }
    const int bestRank = m_splits[best].rank;
    const auto equals = std::count_if(m_splits.begin(), m_splits.end(),
                                      [&](const Split& s) { return s.rank == bestRank; });
    // Joined lines are kept only where they give a tag string that fits its field.
    if (m_joins.count > 0 && bestRank != 0 && bestRank != 1)
      return strayLine(bestRank >= 3 ? JoinRefusal::TooLong : JoinRefusal::NoTagString, error);
    // With several splits and none giving a tag string, the line does not have the layout.
    if (equals > 1 && bestRank % 3 == 2)
      return wrongFieldCount(r, record, error);
    if (equals > 1)
      ++m_counts.ambiguous;
    const Split& chosen = m_splits[best];
    const std::size_t c = chosen.comma;
    r.cells[1] = cell(record, restBegin, restBegin + c);
    r.cells[2] = cell(record, restBegin + c + 1, record.size());
    const std::size_t base = r.cells[1].offset;
    if (chosen.pathDropped > 0)
      for (std::size_t half : faults.halves(0, c))
        r.drops.push_back(base + half);
    if (chosen.tagsDropped > 0)
      for (std::size_t half : faults.halves(c + 1, rest.size()))
        r.drops.push_back(base + half);
    const std::string_view path = rest.substr(0, c);
    const std::string_view tags = rest.substr(c + 1);
    m_counts.reshaped += (hasSeparatorInside(path) || hasSeparatorInside(tags)) ? 1 : 0;
    return true;
  }

  std::string_view m_b;
  bool m_fileTags;
  RecordScanner m_scanner;
  Joins m_joins;  // of the record being read
  TagTexts m_tree;
  PlainCounts m_counts;
  std::vector<Split> m_splits;  // reused from line to line
  std::string m_cleaned;
};

// A cell's bytes without the half characters to drop.
std::string cellText(std::string_view bytes, const PlainReader::Cell& cell,
                     const std::vector<std::size_t>& drops) {
  std::string out;
  std::size_t from = cell.offset;
  const std::size_t end = cell.offset + cell.length;
  for (auto it = std::lower_bound(drops.begin(), drops.end(), cell.offset);
       it != drops.end() && *it < end; ++it) {
    out.append(bytes.substr(from, *it - from));
    from = *it + 1;
  }
  out.append(bytes.substr(from, end - from));
  return out;
}

std::int64_t lineOfOffset(std::string_view bytes, std::size_t offset) {
  return 1 + std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
}

template <typename Record>
PlainRead<Record> failed(const PlainError& error) {
  PlainRead<Record> out;
  out.error = error;
  return out;
}

template <typename Record>
PlainRead<Record> failed(PlainFault fault, std::int64_t line, int field = 0) {
  return failed<Record>(PlainError{fault, line, field, 0, 0});
}

// A zero byte and the header line, checked before any record.
template <typename Record>
bool checkFile(std::string_view bytes, std::span<const FieldDescription> fields,
               PlainReader& reader, PlainRead<Record>& out) {
  if (std::size_t nul = bytes.find('\0'); nul != kNone) {
    out = failed<Record>(PlainFault::NulByte, lineOfOffset(bytes, nul));
    return false;
  }
  std::array<PlainReader::Cell, 3> names;
  bool ok = reader.header(names);
  for (std::size_t f = 0; ok && f < names.size(); ++f)
    ok = namesEqual(bytes.substr(names[f].offset, names[f].length), fields[f].name);
  if (!ok)
    out = failed<Record>(PlainFault::WrongHeader, 1);
  return ok;
}

}  // namespace

bool hasQuotedField(std::string_view bytes) {
  for (std::size_t i = bytes.find('"'); i != kNone; i = bytes.find('"', i + 1)) {
    if (i == 0 || bytes[i - 1] == ',' || bytes[i - 1] == '\n')
      return true;
  }
  return false;
}

bool needsPlainReading(std::string_view b, std::size_t fieldCount) {
  if (hasQuotedField(b))
    return false;
  // A header holds no line break of its own: a CR in it is a broken line end, not a value.
  const std::string_view header = b.substr(0, b.find('\n'));
  const std::size_t cr = header.find('\r');
  if (cr != kNone && cr + 1 != header.size())
    return false;
  std::size_t commas = 0;
  bool emptyLine = true;
  const std::size_t n = b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const auto c = static_cast<unsigned char>(b[i]);
    if (c == '\n') {
      if (!emptyLine && commas + 1 != fieldCount)
        return true;
      commas = 0;
      emptyLine = true;
      continue;
    }
    if (c == '\r' && i + 1 < n && b[i + 1] == '\n')
      continue;
    emptyLine = false;
    if (c == ',') {
      ++commas;
    } else if (c == '\r') {
      return true;
    } else if (text::isLeadByte(c) && i + 1 < n) {
      // A half character before "+" is a cut tag text inside a tag string; at the end of a
      // value this program's reader keeps it as the store may hold it.
      if (b[i + 1] == '+')
        return true;
      if (isTrailByte(static_cast<unsigned char>(b[i + 1])))
        ++i;
    }
  }
  return !emptyLine && commas + 1 != fieldCount;
}

PlainRead<PlainTagRecord> readPlainTagList(std::string_view bytes) {
  PlainRead<PlainTagRecord> out;
  PlainReader reader(bytes, false, {});
  if (!checkFile(bytes, schema::tagTableFields(), reader, out))
    return out;
  PlainReader::Record r;
  PlainError error;
  while (reader.next(r, &error)) {
    PlainTagRecord tag;
    tag.line = r.line;
    std::int32_t* targets[2] = {&tag.parentId, &tag.ownId};
    for (int f = 0; f < 2; ++f) {
      std::string_view s = bytes.substr(r.cells[f].offset, r.cells[f].length);
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *targets[f]);
      if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        return failed<PlainTagRecord>(PlainFault::NotAnInteger, r.line, f + 1);
    }
    tag.text = cellText(bytes, r.cells[2], r.drops);
    if (!isValidGbk(tag.text))
      return failed<PlainTagRecord>(PlainFault::NotGbk, r.line, 3);
    out.records.push_back(std::move(tag));
  }
  if (error.fault != PlainFault::None)
    return failed<PlainTagRecord>(error);
  out.counts = reader.counts();
  return out;
}

PlainRead<PlainFileTagRecord> readPlainFileTags(std::string_view bytes,
                                                std::span<const std::string> treeTags) {
  PlainRead<PlainFileTagRecord> out;
  PlainReader reader(bytes, true, treeTags);
  if (!checkFile(bytes, schema::fileTagTableFields(), reader, out))
    return out;
  PlainReader::Record r;
  PlainError error;
  while (reader.next(r, &error)) {
    if (r.notGbkField != 0)
      return failed<PlainFileTagRecord>(PlainFault::NotGbk, r.line, r.notGbkField);
    PlainFileTagRecord file;
    file.line = r.line;
    file.hash = bytes.substr(r.cells[0].offset, r.cells[0].length);
    if (!file.hash.empty() && !(file.hash.size() == static_cast<std::size_t>(schema::kHashWidth) &&
                                std::all_of(file.hash.begin(), file.hash.end(), isLowerHex)))
      return failed<PlainFileTagRecord>(PlainFault::BadHash, r.line, 1);
    file.path = cellText(bytes, r.cells[1], r.drops);
    file.tags = cellText(bytes, r.cells[2], r.drops);
    out.records.push_back(std::move(file));
  }
  if (error.fault != PlainFault::None)
    return failed<PlainFileTagRecord>(error);
  out.counts = reader.counts();
  return out;
}

std::optional<ImportError> readPlainRecords(ImportRecords& records, ImportTarget target,
                                            std::span<const std::string> treeTags,
                                            PlainCounts* counts, const ImportProgress& progress) {
  constexpr std::size_t kProgressEvery = 1 << 16;  // records
  std::string& bytes = records.bytes();
  const std::size_t n = bytes.size();
  PlainReader reader(bytes, target == ImportTarget::FileTags, treeTags);
  auto fault = [](ImportFault f, std::int64_t line) {
    ImportError error;
    error.fault = f;
    error.line = line;
    return error;
  };

  std::array<PlainReader::Cell, 3> header;
  if (!reader.header(header)) {
    ImportError error = fault(ImportFault::WrongHeader, 1);
    error.expected = records.fieldCount();
    error.actual =
        1 + std::count(bytes.begin(),
                       bytes.begin() + static_cast<std::ptrdiff_t>(std::min(bytes.find('\n'), n)),
                       ',');
    return error;
  }
  records.beginRecord(1);
  for (const auto& cell : header)
    records.addText(cell.offset, cell.length, false);

  PlainReader::Record r;
  PlainError error;
  for (std::size_t record = 1;; ++record) {
    if (progress && record % kProgressEvery == 0 &&
        !progress(ImportStage::Checking, reader.position(), 2 * n))
      return fault(ImportFault::Cancelled, 0);
    if (!reader.next(r, &error))
      break;
    records.beginRecord(r.line);
    for (const auto& cell : r.cells) {
      // Drop the half characters, moving the rest of the cell up; cells never overlap.
      std::size_t write = cell.offset;
      std::size_t from = cell.offset;
      const std::size_t end = cell.offset + cell.length;
      for (auto it = std::lower_bound(r.drops.begin(), r.drops.end(), cell.offset);
           it != r.drops.end() && *it < end; ++it) {
        if (write != from)
          std::memmove(bytes.data() + write, bytes.data() + from, *it - from);
        write += *it - from;
        from = *it + 1;
      }
      if (write != from)
        std::memmove(bytes.data() + write, bytes.data() + from, end - from);
      write += end - from;
      records.addText(cell.offset, write - cell.offset, false);
    }
  }
  *counts = reader.counts();
  if (error.fault == PlainFault::None)
    return std::nullopt;
  switch (error.fault) {
    case PlainFault::EmptyLine:
      return fault(ImportFault::EmptyLine, error.line);
    case PlainFault::StrayLine: {
      ImportError out = fault(ImportFault::StrayLine, error.line);
      out.expected = static_cast<std::int64_t>(error.reason);
      return out;
    }
    default: {
      ImportError out = fault(ImportFault::WrongFieldCount, error.line);
      out.expected = error.expected;
      out.actual = error.actual;
      return out;
    }
  }
}

bool plainLineCanStart(ImportTarget target, std::string_view line) {
  return target == ImportTarget::FileTags ? fileTagLineCanStart(line) : tagLineCanStart(line);
}

std::string plainSummary(const PlainCounts& counts) {
  return "按无引号格式读入 " + std::to_string(counts.records) + " 行（其中 " +
         std::to_string(counts.reshaped) + " 行的值含逗号或换行），" +
         std::to_string(counts.ambiguous) + " 行有多种拆分（已取标签中逗号最少的一种），去掉了 " +
         std::to_string(counts.cutDropped) + " 个被截断的半个字符，" +
         std::to_string(counts.joined) + " 个换行留在了值中（下一行不可能是一条记录的开头）。";
}

std::vector<std::string> tagTableTexts(TableStore& store) {
  std::vector<std::string> texts;
  if (!store.selectTable(schema::kTagTable))
    return texts;
  store.goToFirstRecord();
  const std::int64_t count = store.recordCount();
  texts.reserve(static_cast<std::size_t>(count));
  for (std::int64_t r = 0; r < count; ++r) {
    texts.push_back(store.readText(schema::kTagTextField));
    store.skip();
  }
  store.goToFirstRecord();
  return texts;
}

}  // namespace mirovane::maintenance
