#include "maintenance/plain_format.h"

#include <algorithm>
#include <charconv>

#include "library/schema.h"
#include "library/table_file.h"
#include "library/table_store.h"
#include "maintenance/gbk_check.h"
#include "maintenance/text_export.h"
#include "text/gbk.h"

namespace mirovane::maintenance {

namespace {

using RecordStart = bool (*)(std::string_view rest);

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

// "-?digits," at the start of s; the length taken, or 0.
std::size_t integerThenComma(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && s[i] == '-')
    ++i;
  std::size_t digits = i;
  while (i < s.size() && isDigit(s[i]) && i - digits < 11)
    ++i;
  if (i == digits || i >= s.size() || s[i] != ',')
    return 0;
  return i + 1;
}

// Whether s can begin a record of the tag table: two integers, each followed by a comma.
bool tagRecordStart(std::string_view s) {
  std::size_t first = integerThenComma(s);
  return first != 0 && integerThenComma(s.substr(first)) != 0;
}

// Whether s can begin a record of the file-tag table: an empty hash or 32 hex digits, then a
// comma.
bool fileTagRecordStart(std::string_view s) {
  if (!s.empty() && s[0] == ',')
    return true;
  if (s.size() <= static_cast<std::size_t>(schema::kHashWidth))
    return false;
  for (int i = 0; i < schema::kHashWidth; ++i) {
    if (!isLowerHex(s[i]))
      return false;
  }
  return s[schema::kHashWidth] == ',';
}

// Walks the file record by record. A record ends at a CR LF (or a bare LF) that is followed by
// the start of a valid record or by nothing but line breaks; any other CR or LF belongs to the
// value it stands in.
class RecordScanner {
 public:
  RecordScanner(std::string_view bytes, RecordStart start)
      : m_b(bytes), m_start(start), m_lastContent(bytes.find_last_not_of("\r\n")) {}

  // The next line, without its line end; false at the end of the file.
  bool next(std::string_view& record, std::int64_t& line, bool header) {
    if (m_pos >= m_b.size() || (!header && onlyLineBreaksFrom(m_pos)))
      return false;
    line = m_line;
    const std::size_t begin = m_pos;
    std::size_t from = m_pos;
    for (;;) {
      std::size_t lf = m_b.find('\n', from);
      if (lf == std::string_view::npos) {
        record = m_b.substr(begin);
        advanceTo(m_b.size());
        return true;
      }
      if (header || onlyLineBreaksFrom(lf + 1) || m_start(m_b.substr(lf + 1))) {
        std::size_t end = (lf > begin && m_b[lf - 1] == '\r') ? lf - 1 : lf;
        record = m_b.substr(begin, end - begin);
        advanceTo(lf + 1);
        return true;
      }
      from = lf + 1;
    }
  }

 private:
  bool onlyLineBreaksFrom(std::size_t pos) const {
    return m_lastContent == std::string_view::npos || pos > m_lastContent;
  }

  void advanceTo(std::size_t pos) {
    m_line += std::count(m_b.begin() + static_cast<std::ptrdiff_t>(m_pos),
                         m_b.begin() + static_cast<std::ptrdiff_t>(pos), '\n');
    m_pos = pos;
  }

  std::string_view m_b;
  RecordStart m_start;
  std::size_t m_lastContent;  // the last byte that is not a line break; npos: none
  std::size_t m_pos = 0;
  std::int64_t m_line = 1;
};

bool headerMatches(std::string_view line, std::span<const FieldDescription> fields) {
  std::size_t pos = 0;
  for (std::size_t f = 0; f < fields.size(); ++f) {
    std::size_t comma = line.find(',', pos);
    bool last = f + 1 == fields.size();
    if (last != (comma == std::string_view::npos))
      return false;
    std::string_view name = line.substr(pos, last ? std::string_view::npos : comma - pos);
    if (!table_file::namesEqual(name, fields[f].name))
      return false;
    pos = comma + 1;
  }
  return true;
}

bool hasSeparatorInside(std::string_view value) {
  return value.find_first_of(",\r\n") != std::string_view::npos;
}

// A text as written, made GBK again: a lead byte left alone by a cut is dropped where a cut can
// leave one: as the last byte of a text exactly `width` bytes long, and, in a tag string,
// before the "+" that follows a tag text cut in the tag table.
struct CleanText {
  bool ok = false;
  int dropped = 0;
  std::string_view raw;
  std::string owned;  // the text when bytes were dropped
  std::string_view text() const { return dropped > 0 ? std::string_view(owned) : raw; }
};

CleanText cleanText(std::string_view raw, std::size_t width, bool tagString) {
  CleanText out;
  out.raw = raw;
  const std::size_t n = raw.size();
  // Most texts hold no half character: they are checked where they lie, without a copy.
  for (std::size_t i = 0; i < n;) {
    unsigned char b = static_cast<unsigned char>(raw[i]);
    if (!text::isLeadByte(b)) {
      ++i;
      continue;
    }
    if (i + 1 < n && isTrailByte(static_cast<unsigned char>(raw[i + 1]))) {
      i += 2;
      continue;
    }
    bool cutAtEnd = i + 1 == n && n == width;
    bool cutBeforePlus = tagString && i + 1 < n && raw[i + 1] == '+';
    if (!cutAtEnd && !cutBeforePlus)
      return out;
    if (out.dropped == 0)
      out.owned.assign(raw.substr(0, i));
    ++out.dropped;
    std::size_t next = i + 1;
    // Copy on to the next half character (or the end); the walk resumes there.
    std::size_t j = next;
    while (j < n) {
      unsigned char c = static_cast<unsigned char>(raw[j]);
      if (!text::isLeadByte(c)) {
        ++j;
      } else if (j + 1 < n && isTrailByte(static_cast<unsigned char>(raw[j + 1]))) {
        j += 2;
      } else {
        break;
      }
    }
    out.owned.append(raw.substr(next, j - next));
    i = j;
  }
  out.ok = isValidGbk(out.text());
  return out;
}

// The tag texts of a tree, for telling which splits of a line give a tag string of known tags.
class TagTexts {
 public:
  explicit TagTexts(std::span<const std::string> texts) : m_sorted(texts.begin(), texts.end()) {
    std::sort(m_sorted.begin(), m_sorted.end());
    m_sorted.erase(std::unique(m_sorted.begin(), m_sorted.end()), m_sorted.end());
  }

  // A tag string holds the tree's whole text, the tag table only its first 20 bytes.
  bool matches(std::string_view piece) const {
    if (std::binary_search(m_sorted.begin(), m_sorted.end(), piece, Less{}))
      return true;
    const auto width = static_cast<std::size_t>(schema::kTagTextWidth);
    return piece.size() > width && std::binary_search(m_sorted.begin(), m_sorted.end(),
                                                      text::cutToWidth(piece, width), Less{});
  }

  // Whether piece is the start of a tag text: what a tag string cut at its width ends with.
  bool startsTag(std::string_view piece) const {
    if (matches(piece))
      return true;
    auto it = std::lower_bound(m_sorted.begin(), m_sorted.end(), piece, Less{});
    return it != m_sorted.end() && std::string_view(*it).starts_with(piece);
  }

  // Whether tags is a sequence of tag texts each followed by "+" (the last one may be cut
  // without its "+" when the string was cut at its width).
  bool composes(std::string_view tags, bool cut) const {
    const std::size_t n = tags.size();
    if (n == 0)
      return true;
    std::vector<char> reached(n + 1, 0);
    reached[0] = 1;
    for (std::size_t i = 0; i < n; ++i) {
      if (!reached[i])
        continue;
      if (cut && startsTag(tags.substr(i)))
        return true;
      for (std::size_t j = tags.find('+', i); j != std::string_view::npos;
           j = tags.find('+', j + 1)) {
        if (!reached[j + 1] && matches(tags.substr(i, j - i)))
          reached[j + 1] = 1;
      }
    }
    return reached[n] != 0;
  }

 private:
  struct Less {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a < b; }
  };
  std::vector<std::string> m_sorted;
};

std::int64_t lineOfOffset(std::string_view bytes, std::size_t offset) {
  return 1 + std::count(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(offset), '\n');
}

template <typename Record>
PlainRead<Record> failed(PlainFault fault, std::int64_t line, int field = 0) {
  PlainRead<Record> out;
  out.error = PlainError{fault, line, field};
  return out;
}

// The faults every file is checked for before its records: a zero byte and the header line.
template <typename Record>
bool checkFile(std::string_view bytes, std::span<const FieldDescription> fields,
               RecordScanner& scanner, PlainRead<Record>& out) {
  if (std::size_t nul = bytes.find('\0'); nul != std::string_view::npos) {
    out = failed<Record>(PlainFault::NulByte, lineOfOffset(bytes, nul));
    return false;
  }
  std::string_view header;
  std::int64_t line = 1;
  if (!scanner.next(header, line, true) || !headerMatches(header, fields)) {
    out = failed<Record>(PlainFault::WrongHeader, 1);
    return false;
  }
  return true;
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

  // [begin, end) without the half characters clean() dropped.
  std::string text(std::string_view rest, std::size_t begin, std::size_t end, int dropped) const {
    if (dropped == 0)
      return std::string(rest.substr(begin, end - begin));
    std::string out;
    auto first = std::lower_bound(m_half.begin(), m_half.end(), begin);
    std::size_t from = begin;
    for (auto it = first; it != m_half.end() && *it < end; ++it) {
      out.append(rest.substr(from, *it - from));
      from = *it + 1;
    }
    out.append(rest.substr(from, end - from));
    return out;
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

}  // namespace

bool hasQuotedField(std::string_view bytes) {
  for (std::size_t i = bytes.find('"'); i != std::string_view::npos; i = bytes.find('"', i + 1)) {
    if (i == 0 || bytes[i - 1] == ',' || bytes[i - 1] == '\n')
      return true;
  }
  return false;
}

PlainRead<PlainTagRecord> readPlainTagList(std::string_view bytes) {
  PlainRead<PlainTagRecord> out;
  RecordScanner scanner(bytes, tagRecordStart);
  const auto fields = schema::tagTableFields();
  if (!checkFile(bytes, fields, scanner, out))
    return out;

  std::string_view record;
  std::int64_t line = 0;
  while (scanner.next(record, line, false)) {
    std::size_t first = record.find(',');
    std::size_t second = first == std::string_view::npos ? first : record.find(',', first + 1);
    if (second == std::string_view::npos)
      return failed<PlainTagRecord>(PlainFault::WrongFieldCount, line);
    PlainTagRecord tag;
    tag.line = line;
    std::string_view numbers[2] = {record.substr(0, first),
                                   record.substr(first + 1, second - first - 1)};
    std::int32_t* targets[2] = {&tag.parentId, &tag.ownId};
    for (int f = 0; f < 2; ++f) {
      std::string_view s = numbers[f];
      auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *targets[f]);
      if (s.empty() || ec != std::errc() || end != s.data() + s.size())
        return failed<PlainTagRecord>(PlainFault::NotAnInteger, line, f + 1);
    }
    std::string_view raw = record.substr(second + 1);
    CleanText text = cleanText(raw, schema::kTagTextWidth, false);
    if (!text.ok)
      return failed<PlainTagRecord>(PlainFault::NotGbk, line, 3);
    tag.text = text.text();
    out.counts.cutDropped += text.dropped;
    out.counts.reshaped += hasSeparatorInside(raw) ? 1 : 0;
    ++out.counts.records;
    out.records.push_back(std::move(tag));
  }
  return out;
}

PlainRead<PlainFileTagRecord> readPlainFileTags(std::string_view bytes,
                                                std::span<const std::string> treeTags) {
  PlainRead<PlainFileTagRecord> out;
  RecordScanner scanner(bytes, fileTagRecordStart);
  const auto fields = schema::fileTagTableFields();
  if (!checkFile(bytes, fields, scanner, out))
    return out;
  const TagTexts tree(treeTags);
  const auto pathWidth = static_cast<std::size_t>(schema::kPathWidth);
  const auto tagsWidth = static_cast<std::size_t>(schema::kTagsWidth);

  std::string_view record;
  std::int64_t line = 0;
  std::vector<Split> splits;
  while (scanner.next(record, line, false)) {
    PlainFileTagRecord file;
    file.line = line;
    std::size_t hashEnd = record.find(',');
    if (hashEnd == std::string_view::npos)
      return failed<PlainFileTagRecord>(PlainFault::WrongFieldCount, line);
    std::string_view hash = record.substr(0, hashEnd);
    if (!hash.empty() && !(hash.size() == static_cast<std::size_t>(schema::kHashWidth) &&
                           std::all_of(hash.begin(), hash.end(), isLowerHex)))
      return failed<PlainFileTagRecord>(PlainFault::BadHash, line, 1);
    file.hash = hash;
    std::string_view rest = record.substr(hashEnd + 1);
    if (rest.find(',') == std::string_view::npos)
      return failed<PlainFileTagRecord>(PlainFault::WrongFieldCount, line);

    // Every comma of the rest is a possible split; the best rank wins, and among equals the
    // last comma, which leaves the fewest commas in the tag string.
    const LineFaults faults(rest);
    splits.clear();
    int badField = 0;
    std::size_t best = 0;
    std::string cleaned;
    for (std::size_t c = rest.find(','); c != std::string_view::npos; c = rest.find(',', c + 1)) {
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
        cleaned = faults.text(rest, c + 1, rest.size(), split.tagsDropped);
        tags = cleaned;
      }
      // Only a tag string that fits its field is worth matching against the tree.
      if (tagsSize <= tagsWidth && tree.composes(tags, cut))
        split.rank = 0;
      else if (tags.empty() || tags.back() == '+' || cut)
        split.rank = 1;
      else
        split.rank = 2;
      if (c > pathWidth || tagsSize > tagsWidth)
        split.rank += 3;
      if (splits.empty() || split.rank <= splits[best].rank)
        best = splits.size();
      splits.push_back(split);
    }
    if (splits.empty())
      return failed<PlainFileTagRecord>(PlainFault::NotGbk, line, badField);
    const int bestRank = splits[best].rank;
    if (std::count_if(splits.begin(), splits.end(),
                      [&](const Split& s) { return s.rank == bestRank; }) > 1)
      ++out.counts.ambiguous;
    const Split& chosen = splits[best];
    out.counts.cutDropped += chosen.pathDropped + chosen.tagsDropped;
    file.path = faults.text(rest, 0, chosen.comma, chosen.pathDropped);
    file.tags = faults.text(rest, chosen.comma + 1, rest.size(), chosen.tagsDropped);
    out.counts.reshaped += (hasSeparatorInside(file.path) || hasSeparatorInside(file.tags)) ? 1 : 0;
    ++out.counts.records;
    out.records.push_back(std::move(file));
  }
  return out;
}

namespace {

template <typename Record, typename AppendRecord>
std::string quoted(std::span<const FieldDescription> fields, std::span<const Record> records,
                   AppendRecord appendRecord) {
  std::string out;
  for (std::size_t f = 0; f < fields.size(); ++f) {
    if (f > 0)
      out += ',';
    appendField(out, fields[f].name);
  }
  out += "\r\n";
  for (const Record& r : records) {
    appendRecord(out, r);
    out += "\r\n";
  }
  return out;
}

}  // namespace

std::string asQuotedExport(std::span<const PlainTagRecord> records) {
  return quoted(schema::tagTableFields(), records, [](std::string& out, const PlainTagRecord& r) {
    out += std::to_string(r.parentId);
    out += ',';
    out += std::to_string(r.ownId);
    out += ',';
    appendField(out, r.text);
  });
}

std::string asQuotedExport(std::span<const PlainFileTagRecord> records) {
  return quoted(schema::fileTagTableFields(), records,
                [](std::string& out, const PlainFileTagRecord& r) {
                  appendField(out, r.hash);
                  out += ',';
                  appendField(out, r.path);
                  out += ',';
                  appendField(out, r.tags);
                });
}

namespace {

ImportError asImportError(const PlainError& e) {
  ImportFault fault = ImportFault::None;
  switch (e.fault) {
    case PlainFault::None:
      break;
    case PlainFault::WrongHeader:
      fault = ImportFault::WrongHeader;
      break;
    case PlainFault::WrongFieldCount:
      fault = ImportFault::WrongFieldCount;
      break;
    case PlainFault::NotAnInteger:
      fault = ImportFault::NotAnInteger;
      break;
    case PlainFault::NulByte:
      fault = ImportFault::NulByte;
      break;
    case PlainFault::BadHash:
      fault = ImportFault::BadHash;
      break;
    case PlainFault::NotGbk:
      fault = ImportFault::NotGbk;
      break;
  }
  ImportError out;
  out.fault = fault;
  out.line = e.line;
  out.field = e.field;
  return out;
}

// Whether this program's reader would split the file differently from the plain reader, or
// refuse it where the plain reader reads it: a line with more or fewer commas than the table
// has separators (a comma or a line break inside a value), a CR that does not end a line, or a
// lead byte with no trail byte after it (a cut character).
bool needsPlainReading(std::string_view b, std::size_t fieldCount) {
  std::size_t commas = 0;
  bool emptyLine = true;
  const std::size_t n = b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(b[i]);
    if (c == '\n') {
      if (!emptyLine && commas + 1 != fieldCount)
        return true;
      commas = 0;
      emptyLine = true;
      continue;
    }
    emptyLine = false;
    if (c == ',') {
      ++commas;
    } else if (c == '\r') {
      if (i + 1 >= n || b[i + 1] != '\n')
        return true;
    } else if (text::isLeadByte(c)) {
      if (i + 1 >= n || !isTrailByte(static_cast<unsigned char>(b[i + 1])))
        return true;
      ++i;
    }
  }
  return !emptyLine && commas + 1 != fieldCount;
}

template <typename Record>
CheckedImport handOn(PlainRead<Record> read, std::string& bytes, ImportTarget target,
                     std::span<const FieldDescription> fields, ImportFormat* format,
                     const ImportProgress& progress) {
  if (!read.ok()) {
    // Our reader also takes harmless edits the plain one does not (another encoding, say).
    CheckedImport strict = checkImport(std::move(bytes), target, fields, progress);
    if (!strict.records && read.error.line > strict.error.line)
      strict.error = asImportError(read.error);
    return strict;
  }
  std::string().swap(bytes);
  CheckedImport out =
      checkImport(asQuotedExport(std::span<const Record>(read.records)), target, fields, progress);
  if (out.records && format) {
    format->plain = true;
    format->counts = read.counts;
  }
  return out;
}

}  // namespace

CheckedImport parseImport(std::string bytes, ImportTarget target,
                          std::span<const FieldDescription> fields,
                          std::span<const std::string> treeTags, ImportFormat* format,
                          const ImportProgress& progress) {
  if (format)
    *format = ImportFormat{};
  // Where both readers give the same records, ours reads the file alone: no second copy.
  if (hasQuotedField(bytes) || !needsPlainReading(bytes, fields.size()))
    return checkImport(std::move(bytes), target, fields, progress);
  if (target == ImportTarget::FileTags)
    return handOn(readPlainFileTags(bytes, treeTags), bytes, target, fields, format, progress);
  return handOn(readPlainTagList(bytes), bytes, target, fields, format, progress);
}

std::string plainSummary(const PlainCounts& counts) {
  return "按无引号格式读入 " + std::to_string(counts.records) + " 行（其中 " +
         std::to_string(counts.reshaped) + " 行的值含逗号或换行），" +
         std::to_string(counts.ambiguous) + " 行有多种拆分（已取标签中逗号最少的一种），去掉了 " +
         std::to_string(counts.cutDropped) + " 个被截断的半个字符。";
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
