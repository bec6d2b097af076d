#include "maintenance/text_import.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/file_layer.h"
#include "library/names.h"
#include "library/run_each.h"
#include "library/schema.h"
#include "maintenance/ascii_run.h"
#include "maintenance/file_segments.h"
#include "maintenance/gbk_check.h"
#include "maintenance/plain_records.h"
#include "maintenance/quoted_format.h"
#include "maintenance/tag_texts.h"
#include "maintenance/text_decode.h"
#include "maintenance/text_export.h"
#include "text/gbk.h"

namespace mirovane::maintenance {

namespace {

constexpr std::size_t kReadChunk = std::size_t{8} << 20;
constexpr std::size_t kCheckProgressEvery = 1 << 16;  // records
constexpr std::size_t kRecordsPerCheckSlice = 8192;   // at least, for a check on several threads
constexpr std::size_t kWriteProgressEvery = 1 << 14;  // records

ImportError fault(ImportFault f) {
  ImportError error;
  error.fault = f;
  return error;
}

ImportError systemFault(ImportFault f, int err) {
  ImportError error = fault(f);
  error.detail = std::strerror(err);
  return error;
}

bool isLowerHex(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A text field's bytes must be GBK, except that a text the store cut at its width may end in
// the first byte of a character, and that in a tag string (halfBeforePlus) a tag text the tag
// table cut inside a character leaves its first byte before the "+".
std::size_t badGbkAt(std::string_view raw, std::size_t valueLength, std::size_t width,
                     bool halfBeforePlus) {
  for (std::size_t from = 0;;) {
    const std::size_t found = firstInvalidGbk(raw.substr(from));
    if (found == std::string_view::npos)
      return found;
    const std::size_t bad = from + found;
    const bool lead = text::isLeadByte(static_cast<unsigned char>(raw[bad]));
    if (lead && bad + 1 == raw.size() && valueLength == width)
      return std::string_view::npos;
    if (!(lead && halfBeforePlus && bad + 1 < raw.size() && raw[bad + 1] == '+'))
      return bad;
    from = bad + 1;
  }
}

// The checks of record r alone; for the tag list also its place among the records before it.
std::optional<ImportError> checkRecord(ImportRecords& records, std::size_t r, ImportTarget target,
                                       std::span<const FieldDescription> fields,
                                       std::size_t firstIndex) {
  const int fieldCount = records.fieldCount();
  auto at = [&](ImportFault f, int field) {
    ImportError error = fault(f);
    error.line = records.line(r);
    error.field = field + 1;
    return error;
  };
  for (int f = 0; f < fieldCount; ++f) {
    const FieldDescription& field = fields[static_cast<std::size_t>(f)];
    const std::string_view raw = records.rawText(r, f);
    const std::size_t length =
        records.hasQuotePairs(r, f) ? records.unquotedLength(r, f) : raw.size();
    const std::size_t width = static_cast<std::size_t>(field.maxTextLength);
    const std::size_t bad = badGbkAt(raw, length, field.type == FieldType::Text ? width : 0,
                                     target == ImportTarget::FileTags && f == 2);
    if (bad != std::string_view::npos) {
      ImportError error = at(ImportFault::NotGbk, f);
      locate(records.bytes(), records.offset(r, f) + bad, &error.line, &error.column);
      return error;
    }
    if (field.type == FieldType::Integer) {
      std::int64_t value = 0;
      const char* first = raw.data();
      const char* last = first + raw.size();
      auto [end, ec] = std::from_chars(first, last, value);
      if (raw.empty() || end != last || (ec != std::errc() && ec != std::errc::result_out_of_range))
        return at(ImportFault::NotAnInteger, f);
      if (ec == std::errc::result_out_of_range || value < INT32_MIN || value > INT32_MAX)
        return at(ImportFault::OutOfRange, f);
      records.setInteger(r, f, static_cast<std::int32_t>(value));
      continue;
    }
    if (target == ImportTarget::FileTags && f == 0 && !raw.empty() &&
        (raw.size() != 32 || !isLowerHex(raw)))
      return at(ImportFault::BadHash, f);
    // Only a tag string cut at its full width may end without its "+": a shorter one has
    // lost it, as a spreadsheet's number format loses it ("007+" saved back as "7").
    if (target == ImportTarget::FileTags && f == 2 && length > 0 && length < width &&
        raw.back() != '+')
      return at(ImportFault::NotATagString, f);
    if (length > width) {
      ImportError error = at(ImportFault::TooLong, f);
      error.actual = static_cast<std::int64_t>(length);
      error.expected = static_cast<std::int64_t>(width);
      return error;
    }
  }
  if (target == ImportTarget::Tags) {
    // Record k (0-based, the header not counted) is the tag of index k; its parent comes
    // before it. Anything else would load as another tree than the file shows.
    const auto k = static_cast<std::int64_t>(firstIndex + r - 1);
    const std::int32_t own = records.integer(r, 1);
    const std::int32_t parent = records.integer(r, 0);
    if (own != k) {
      ImportError error = at(ImportFault::BadOwnId, 1);
      error.expected = k;
      error.actual = own;
      return error;
    }
    if (parent != -1 && (parent < 0 || parent >= k)) {
      ImportError error = at(ImportFault::BadParentId, 0);
      error.expected = k;
      error.actual = parent;
      return error;
    }
  }
  return std::nullopt;
}

// The first fault of records [from, to) in record order.
std::optional<ImportError> checkRange(ImportRecords& records, std::size_t from, std::size_t to,
                                      ImportTarget target, std::span<const FieldDescription> fields,
                                      std::size_t firstIndex) {
  for (std::size_t r = from; r < to; ++r) {
    if (auto error = checkRecord(records, r, target, fields, firstIndex))
      return error;
  }
  return std::nullopt;
}

// Checks records [1, recordCount) (record 0 is the header, checked by the caller) against the
// fields and the target's own rules, turning integer cells into numbers.
// firstIndex: the tag index of records' record 1 (a part of a file read after others).
std::optional<ImportError> checkFields(ImportRecords& records, ImportTarget target,
                                       std::span<const FieldDescription> fields,
                                       const ImportProgress& progress, std::size_t firstIndex) {
  const std::size_t count = records.recordCount();
  const std::size_t size = records.bytes().size();
  // A file-tag record is checked alone (it sets nothing in the records), so a large part is
  // checked in slices on several threads; the first fault in record order is the one named,
  // as a check from the start would name it.
  const std::size_t slices =
      target == ImportTarget::FileTags
          ? std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()),
                                  count / kRecordsPerCheckSlice)
          : 1;
  if (slices > 1) {
    if (progress && !progress(ImportStage::Checking, size, 2 * size))
      return fault(ImportFault::Cancelled);
    const std::size_t per = (count - 1 + slices - 1) / slices;
    std::vector<std::optional<ImportError>> found(slices);
    runEach(slices, [&](std::size_t s) {
      const std::size_t from = 1 + s * per;
      found[s] = checkRange(records, from, std::min(count, from + per), target, fields, firstIndex);
    });
    for (std::optional<ImportError>& error : found) {
      if (error)
        return error;
    }
    return std::nullopt;
  }
  for (std::size_t r = 1; r < count; ++r) {
    if (progress && r % kCheckProgressEvery == 0 &&
        !progress(ImportStage::Checking, size + records.offset(r, 0), 2 * size))
      return fault(ImportFault::Cancelled);
    if (auto error = checkRecord(records, r, target, fields, firstIndex))
      return error;
  }
  return std::nullopt;
}

std::optional<ImportError> checkHeader(const ImportRecords& records,
                                       std::span<const FieldDescription> fields) {
  for (int f = 0; f < records.fieldCount(); ++f) {
    const std::string_view raw = records.rawText(0, f);
    const std::size_t bad = firstInvalidGbk(raw);
    if (bad != std::string_view::npos) {
      ImportError error = fault(ImportFault::NotGbk);
      locate(records.bytes(), records.offset(0, f) + bad, &error.line, &error.column);
      return error;
    }
  }
  for (int f = 0; f < records.fieldCount(); ++f) {
    // Field names hold no quotes; a doubled quote in a name cell is a wrong name.
    if (!namesEqual(records.rawText(0, f), fields[static_cast<std::size_t>(f)].name)) {
      ImportError error = fault(ImportFault::WrongHeader);
      error.line = 1;
      return error;
    }
  }
  return std::nullopt;
}

// Two independent 64-bit hashes of a text: together they tell texts apart for certain in
// practice, so that an index of a table's keys need not hold the keys themselves.
struct TextHash {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  bool operator==(const TextHash&) const = default;
};

TextHash hashOf(std::string_view text, std::uint64_t kind = 0) {
  return {std::_Hash_bytes(text.data(), text.size(), static_cast<std::size_t>(0xc70f6907u ^ kind)),
          std::_Hash_bytes(text.data(), text.size(),
                           static_cast<std::size_t>(0x9e3779b97f4a7c15ULL ^ kind))};
}

// A file-tag record's key: its hash, or for an empty hash its path.
TextHash keyOf(std::string_view hash, std::string_view path) {
  return hash.empty() ? hashOf(path, 1) : hashOf(hash, 0);
}

// The import's table in the store: the batch is its transaction.
class StoreTable final : public ImportTable {
 public:
  explicit StoreTable(TableStore& store) : m_store(store) {}
  bool begin() override { return m_store.beginBatch(); }
  bool commit() override {
    if (!m_store.commitBatch()) {
      m_store.rollbackBatch();
      return false;
    }
    m_store.goToFirstRecord();
    return true;
  }
  void rollback() override { m_store.rollbackBatch(); }
  bool clear() override { return m_store.clearTable(); }
  bool forEachFileTag(const FileTagVisit& each) override {
    m_store.goToFirstRecord();
    const std::int64_t count = m_store.recordCount();
    for (std::int64_t p = 0; p < count; ++p, m_store.skip()) {
      if (!each(p, m_store.readTextView(1), m_store.readTextView(2), m_store.readTextView(3)))
        break;
    }
    return true;
  }
  bool addRecord(std::span<const FieldValue> values) override { return m_store.addRecord(values); }
  bool writeTags(std::int64_t position, std::string_view tags) override {
    if (m_tagsName.empty())
      m_tagsName = m_store.fieldName(3);
    return m_store.goToFirstRecord() && m_store.skip(position) &&
           m_store.writeField(m_tagsName, std::string(tags));
  }
  std::string failureDetail() const override { return m_store.lastErrorDetail(); }

 private:
  TableStore& m_store;
  std::string m_tagsName;
};

// The import's table as its file alone.
class FileTable final : public ImportTable {
 public:
  explicit FileTable(TableFileWriter& writer) : m_writer(writer) {}
  bool begin() override { return m_writer.begin(); }
  bool commit() override { return m_writer.commit(); }
  void rollback() override { m_writer.rollback(); }
  bool clear() override { return m_writer.clear(); }
  bool forEachFileTag(const FileTagVisit& each) override {
    return m_writer.forEachRecord(
        [&each](std::int64_t position, std::span<const std::string_view> texts) {
          return texts.size() >= 3 && each(position, texts[0], texts[1], texts[2]);
        });
  }
  bool addRecord(std::span<const FieldValue> values) override { return m_writer.addRecord(values); }
  bool writeTags(std::int64_t position, std::string_view tags) override {
    return m_writer.writeText(position, 2, tags);
  }
  std::string failureDetail() const override { return m_writer.lastErrorDetail(); }

 private:
  TableFileWriter& m_writer;
};

// Writes checked records into the target's table in one transaction, a part of the file at a
// time. Tags: the table is cleared, then holds exactly the records. FileTags: records are
// matched against the table as it was before the import, through an index of its records' keys
// (48 bytes a record with its slot, the only memory that grows with the table); every table record
// that matches gets the tag string of the last file record with its key, every file record that
// matches nothing is appended in file order.
class TableWriter {
 public:
  TableWriter(ImportTable& table, ImportTarget target, const ImportProgress& progress,
              std::uint64_t total)
      : m_table(table), m_target(target), m_progress(progress), m_total(total) {}

  std::optional<ImportError> begin() {
    // The positions the index holds are written to further on: no other process may change
    // the table in between, so the batch (and its lock) comes first.
    if (!m_table.begin())
      return tableFault();
    m_open = true;
    if (m_target == ImportTarget::Tags)
      return m_table.clear() ? std::nullopt : std::optional(tableFault());
    return buildIndex();
  }

  std::optional<ImportError> write(const ImportRecords& records) {
    for (std::size_t r = 0; r < records.recordCount(); ++r) {
      if (m_progress && m_done % kWriteProgressEvery == 0 &&
          !m_progress(ImportStage::Writing, m_done, std::max(m_total, m_done)))
        return fault(ImportFault::Cancelled);
      ++m_done;
      if (m_target == ImportTarget::Tags) {
        records.record(r, m_values);
        if (!m_table.addRecord(m_values))
          return tableFault();
        ++m_counts.added;
        continue;
      }
      if (auto error = merge(records, r))
        return error;
    }
    return std::nullopt;
  }

  // Commits; releasable (when given) gives back its memory before the commit, so that the
  // file's records and the engine's cache of the commit are never held at the same time.
  ApplyResult finish(ImportRecords* releasable) {
    ApplyResult result;
    if (releasable != nullptr)
      releasable->release();
    m_open = false;
    if (!m_table.commit()) {
      result.error = tableFault();
      return result;
    }
    for (const Entry& e : m_index) {
      if ((e.position & kMatched) != 0 && e.current != e.original)
        ++m_counts.updated;
      else if ((e.position & kMatched) != 0)
        ++m_counts.unchanged;
    }
    m_counts.records = static_cast<std::int64_t>(m_done);
    result.counts = m_counts;
    return result;
  }

  // Rolls back a batch still open; error says why.
  ApplyResult abort(const ImportError& error) {
    if (m_open)
      m_table.rollback();
    m_open = false;
    ApplyResult result;
    result.error = error;
    return result;
  }

 private:
  static constexpr int kHash = 1;  // field numbers
  static constexpr int kPath = 2;
  static constexpr int kTags = 3;

  // 40 bytes. Tag strings are told apart by 64 bits of their hash: the chance that a changed
  // tag string is taken for the one a record holds is 2^-64.
  struct Entry {
    TextHash key;
    std::uint64_t current;   // hash of the tag string the record holds now
    std::uint64_t original;  // current before the import
    std::uint32_t position;  // a table's positions fit in 31 bits, as its ids do; the top bit
                             // marks a record some file record matched
    std::uint32_t next;      // 1 + another entry with the same key; 0: none
  };
  static constexpr std::uint32_t kMatched = 0x80000000u;

  std::optional<ImportError> buildIndex() {
    bool cancelled = false;
    const bool read = m_table.forEachFileTag([&](std::int64_t p, std::string_view hash,
                                                 std::string_view path, std::string_view tags) {
      if (m_progress && p % static_cast<std::int64_t>(kCheckProgressEvery) == 0 &&
          !m_progress(ImportStage::Writing, 0, 1)) {
        cancelled = true;
        return false;
      }
      const std::uint64_t tagsHash = hashOf(tags).a;
      m_index.push_back({keyOf(hash, path), tagsHash, tagsHash, static_cast<std::uint32_t>(p), 0});
      return true;
    });
    if (cancelled)
      return fault(ImportFault::Cancelled);
    if (!read)
      return tableFault();
    // Open addressing over the first entry of each key; capacity a power of two of at least
    // twice the entries, so a free slot always ends a probe.
    std::size_t capacity = 16;
    while (capacity < m_index.size() * 2)
      capacity *= 2;
    m_slots.assign(capacity, 0);
    m_mask = capacity - 1;
    for (std::size_t e = 0; e < m_index.size(); ++e) {
      const std::size_t slot = slotOf(m_index[e].key);
      m_index[e].next = m_slots[slot];  // records of one key are each written on their own
      m_slots[slot] = static_cast<std::uint32_t>(e + 1);
    }
    return std::nullopt;
  }

  // The slot holding the first entry with this key, or the free slot where it would go.
  std::size_t slotOf(const TextHash& key) const {
    for (std::size_t i = key.a & m_mask;; i = (i + 1) & m_mask) {
      const std::uint32_t slot = m_slots[i];
      if (slot == 0 || m_index[slot - 1].key == key)
        return i;
    }
  }

  std::optional<ImportError> merge(const ImportRecords& records, std::size_t r) {
    const TextHash key = keyOf(records.text(r, kHash - 1), records.text(r, kPath - 1));
    const std::uint32_t head = m_slots.empty() ? 0 : m_slots[slotOf(key)];
    for (std::uint32_t e = head; e != 0;) {
      Entry* it = &m_index[e - 1];
      e = it->next;
      it->position |= kMatched;
      const std::string_view tags = records.text(r, kTags - 1);
      const std::uint64_t wanted = hashOf(tags).a;
      if (wanted == it->current)
        continue;  // already holds it
      if (!m_table.writeTags(it->position & ~kMatched, tags))
        return tableFault();
      it->current = wanted;
    }
    if (head != 0)
      return std::nullopt;
    records.record(r, m_values);
    if (!m_table.addRecord(m_values))
      return tableFault();
    ++m_counts.added;
    return std::nullopt;
  }

  ImportError tableFault() const {
    ImportError error = fault(ImportFault::StoreFailed);
    error.detail = m_table.failureDetail();
    return error;
  }

  ImportTable& m_table;
  ImportTarget m_target;
  const ImportProgress& m_progress;
  std::uint64_t m_total;
  std::uint64_t m_done = 0;
  bool m_open = false;
  ImportCounts m_counts;
  std::vector<Entry> m_index;          // in position order
  std::vector<std::uint32_t> m_slots;  // 1 + the first entry of a key; 0: free
  std::size_t m_mask = 0;
  std::vector<FieldValue> m_values;
};

ApplyResult apply(TableStore& store, ImportTarget target, const ImportRecords& records,
                  ImportRecords* releasable, const ImportProgress& progress) {
  if (!importFields(store, target)) {
    ApplyResult result;
    result.error = fault(ImportFault::NoSuchTable);
    return result;
  }
  StoreTable table(store);
  TableWriter writer(table, target, progress, records.recordCount());
  if (auto error = writer.begin())
    return writer.abort(*error);
  if (auto error = writer.write(records))
    return writer.abort(*error);
  return writer.finish(releasable);
}

std::string fieldLabel(std::span<const FieldDescription> fields, int number) {
  if (number < 1 || number > static_cast<int>(fields.size()))
    return {};
  return text::gbkToUtf8(fields[static_cast<std::size_t>(number - 1)].name).value_or("");
}

// U+XXXX of the first character of a UTF-8 text.
std::string codePoint(std::string_view utf8) {
  if (utf8.empty())
    return {};
  const auto b0 = static_cast<unsigned char>(utf8[0]);
  const int length = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
  std::uint32_t cp = length == 1 ? b0 : b0 & (0x7Fu >> length);
  for (int i = 1; i < length && i < static_cast<int>(utf8.size()); ++i)
    cp = cp << 6 | (static_cast<unsigned char>(utf8[static_cast<std::size_t>(i)]) & 0x3Fu);
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "U+%04X", static_cast<unsigned>(cp));
  return buffer;
}

// The checks after a reader: a fault the reader found is reported only when nothing before it
// is wrong (the reader has dropped the record it stopped in). nullopt: records are good.
std::optional<ImportError> checkRead(ImportRecords& records, std::optional<ImportError> readError,
                                     ImportTarget target, std::span<const FieldDescription> fields,
                                     const ImportProgress& progress, std::size_t firstIndex = 0) {
  if (readError && readError->fault == ImportFault::Cancelled) {
    return readError;
  }
  // A fault found by the reader is reported only when nothing before it is wrong; the
  // reader has dropped the record it stopped in.
  if (records.recordCount() > 0) {
    if (auto error = checkHeader(records, fields))
      return error;
  } else if (readError && readError->fault == ImportFault::WrongHeader) {
    // A header with too few or many names may hide bad bytes: name those first.
    const std::string_view text = records.bytes();
    const std::string_view first = text.substr(0, text.find('\n'));
    const std::size_t bad = firstInvalidGbk(first);
    if (bad != std::string_view::npos) {
      ImportError error = fault(ImportFault::NotGbk);
      locate(text, bad, &error.line, &error.column);
      return error;
    }
  }
  if (auto error = checkFields(records, target, fields, progress, firstIndex))
    return error;
  if (readError) {
    return readError;
  }
  if (records.recordCount() == 0) {
    ImportError error = fault(ImportFault::WrongHeader);
    error.line = 1;
    return error;
  }
  return std::nullopt;
}

// Whether a file read with quoting must be read plainly too: when the quoted reading fails,
// whatever the file's other lines hold; when its only quoted cells are ones no quoting writer
// makes (a value that begins with a quote); or when it has none and the plain reading splits
// it otherwise.
bool triesPlain(const std::optional<ImportError>& quotedError, const QuotedCells& quoted,
                bool needsPlain) {
  if (quotedError && quotedError->fault == ImportFault::Cancelled)
    return false;
  return quotedError || (quoted.needed == 0 && (quoted.unneeded > 0 || needsPlain));
}

// After both readings: whether the quoted one is the file's form. It is when the plain
// reading fails where the quoted one did not (a writer that quotes every text; canFallBack
// false when that reading can no longer be had), or when both fail and the quoted one read
// further; on the same line the plain reading's fault is named, but in a file that quotes or
// where a CR breaks a line (which the plain reading leaves inside a value).
bool choosesQuoted(const std::optional<ImportError>& quotedError,
                   const std::optional<ImportError>& plainError, const QuotedCells& quoted,
                   bool canFallBack) {
  if (!plainError || plainError->fault == ImportFault::Cancelled)
    return false;
  if (!quotedError)
    return canFallBack;
  return quotedError->line > plainError->line ||
         (quotedError->line == plainError->line &&
          (quotedError->fault == ImportFault::BadLineEnd || quoted.needed > 0));
}

// What one reading of a file in parts found.
struct PartsRead {
  QuotedCells quoted;
  bool needsPlain = false;
  PlainCounts plain;
  std::uint64_t records = 0;
  std::vector<std::string> tagTexts;  // Tags: the records' 标签内容, in order
};

// Reads the file through in one form, a segment at a time, each checked as a whole file would
// be: later segments are read after a copy of the header line, and what is found there is
// named by its line in the file. each (when given) gets every segment's finished records.
// The first fault ends the reading.
// verify false (a file read again for writing, known unchanged): the file-tag fields are not
// checked again.
std::optional<ImportError> readParts(
    FileSegments& file, bool utf8, bool plainForm, ImportTarget target,
    std::span<const FieldDescription> fields, std::span<const std::string> treeTags,
    const ImportProgress& progress, PartsRead* read,
    const std::function<std::optional<ImportError>(const ImportRecords&)>& each,
    bool verify = true) {
  ImportError error;
  if (!file.rewind(plainForm ? SegmentCut::PlainRecord : SegmentCut::OutsideQuotes, target, &error))
    return error;
  std::vector<FieldType> types;
  for (const auto& f : fields)
    types.push_back(f.type);
  std::string segment;
  std::string header;
  std::int64_t firstLine = 1;
  std::uint64_t offset = 0;
  const std::uint64_t size = std::max<std::uint64_t>(file.size(), 1);
  while (file.next(segment, firstLine, offset, &error)) {
    const bool first = offset == 0;
    if (utf8)
      convertPart(segment, first);
    std::string bytes;
    if (first) {
      header = segment.substr(0, segment.find('\n') + 1);
      bytes = std::move(segment);
    } else {
      bytes.reserve(header.size() + segment.size());
      bytes = header;
      bytes += segment;
    }
    // Buffer line 2 is the segment's first line.
    const std::int64_t shift = first ? 0 : firstLine - 2;
    const ImportProgress partProgress =
        progress ? ImportProgress([&](ImportStage stage, std::uint64_t done, std::uint64_t) {
          return progress(stage, std::min(size, offset + done / 2), size);
        })
                 : ImportProgress();
    ImportRecords records(std::move(bytes), types);
    records.reserve(1 + countLineBreaks(records.bytes()));
    // Whether the plain reading is needed is looked at on another thread meanwhile; both
    // only read the bytes.
    std::future<bool> plainNeeded;
    if (verify && !plainForm && !read->needsPlain)
      plainNeeded = std::async(std::launch::async, [&records, count = fields.size()] {
        return needsPlainReading(records.bytes(), count);
      });
    PlainCounts counts;
    std::optional<ImportError> readError =
        plainForm ? readPlainRecords(records, target, treeTags, &counts, partProgress)
                  : readQuotedRecords(records, partProgress, &read->quoted);
    std::optional<ImportError> fault =
        verify || target == ImportTarget::Tags
            ? checkRead(records, std::move(readError), target, fields, partProgress, read->records)
            : std::move(readError);
    if (plainNeeded.valid() && plainNeeded.get())
      read->needsPlain = true;
    read->plain.records += counts.records;
    read->plain.reshaped += counts.reshaped;
    read->plain.ambiguous += counts.ambiguous;
    read->plain.cutDropped += counts.cutDropped;
    read->plain.joined += counts.joined;
    if (fault) {
      if (fault->line > 0)
        fault->line += shift;
      return fault;
    }
    records.finish();
    read->records += records.recordCount();
    if (target == ImportTarget::Tags) {
      for (std::size_t r = 0; r < records.recordCount(); ++r)
        read->tagTexts.emplace_back(records.text(r, 2));
    }
    if (each) {
      if (auto failed = each(records))
        return failed;
    }
  }
  if (error.fault != ImportFault::None)
    return error;
  if (read->records == 0 && header.empty()) {
    ImportError empty;
    empty.fault = ImportFault::WrongHeader;
    empty.line = 1;
    return empty;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::vector<FieldDescription>> importFields(TableStore& store, ImportTarget target) {
  if (!store.selectTable(tableNameOf(target)))
    return std::nullopt;
  const auto expected =
      target == ImportTarget::Tags ? schema::tagTableFields() : schema::fileTagTableFields();
  if (store.fieldCount() != static_cast<int>(expected.size()))
    return std::nullopt;
  std::vector<FieldDescription> fields;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    auto field = store.fieldDescription(static_cast<int>(i) + 1);
    if (!field || !namesEqual(field->name, expected[i].name) || field->type != expected[i].type ||
        (field->type == FieldType::Text && field->maxTextLength != expected[i].maxTextLength))
      return std::nullopt;
    fields.push_back(std::move(*field));
  }
  return fields;
}

std::string readImportFile(const std::string& path, const ImportProgress& progress,
                           ImportError* error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    *error = errno == ENOENT || errno == ENOTDIR ? fault(ImportFault::Missing)
                                                 : systemFault(ImportFault::CannotRead, errno);
    return {};
  }
  if (!S_ISREG(st.st_mode)) {
    *error = fault(ImportFault::NotRegularFile);
    return {};
  }
  if (static_cast<std::uint64_t>(st.st_size) > kImportSizeLimit) {
    *error = fault(ImportFault::TooLarge);
    return {};
  }
  auto file = files::openFile(path, O_RDONLY);
  if (!file) {
    const int err = errno;
    struct stat again {};
    const bool regular = ::stat(path.c_str(), &again) == 0 && S_ISREG(again.st_mode);
    *error =
        regular ? systemFault(ImportFault::CannotRead, err) : fault(ImportFault::NotRegularFile);
    return {};
  }
  // The size may change while we read: read to the end, but never past the limit.
  const auto expected = static_cast<std::size_t>(file->status.st_size);
  std::string bytes;
  bytes.resize(std::max<std::size_t>(expected + 1, 1));
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (used > kImportSizeLimit) {
        files::closeFile(*file);
        *error = fault(ImportFault::TooLarge);
        return {};
      }
      bytes.resize(std::min<std::size_t>(kImportSizeLimit + 1, used * 2));
    }
    const std::size_t want = std::min(kReadChunk, bytes.size() - used);
    const ssize_t n = ::read(file->fd, bytes.data() + used, want);
    if (n == 0)
      break;
    if (n < 0) {
      if (errno == EINTR)
        continue;
      const int err = errno;
      files::closeFile(*file);
      *error = systemFault(ImportFault::CannotRead, err);
      return {};
    }
    used += static_cast<std::size_t>(n);
    if (progress && !progress(ImportStage::Reading, used, std::max(expected, used))) {
      files::closeFile(*file);
      *error = fault(ImportFault::Cancelled);
      return {};
    }
  }
  files::closeFile(*file);
  if (used > kImportSizeLimit) {
    *error = fault(ImportFault::TooLarge);
    return {};
  }
  bytes.resize(used);
  *error = ImportError{};
  return bytes;
}

CheckedImport checkImport(std::string bytes, ImportTarget target,
                          std::span<const FieldDescription> fields, const ImportProgress& progress,
                          std::span<const std::string> treeTags) {
  CheckedImport out;
  if (auto error = decodeToGbk(bytes)) {
    out.error = *error;
    return out;
  }
  std::vector<FieldType> types;
  for (const auto& f : fields)
    types.push_back(f.type);
  ImportRecords records(std::move(bytes), std::move(types));
  std::size_t lines = 1;
  for (const char *p = records.bytes().data(), *end = p + records.bytes().size();
       (p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)))); ++p)
    ++lines;
  records.reserve(lines);

  // The one place the format of the records is decided (with chooseReading); every format
  // yields text cells with the header as record 0, and everything after this works on those
  // alone. Nearly every file is in the quoted form, so it is read that way while another
  // thread looks whether the plain reading is needed; both only read the bytes.
  std::optional<PlainCounts> plain;
  std::future<bool> plainNeeded = std::async(std::launch::async, [&records, count = fields.size()] {
    return needsPlainReading(records.bytes(), count);
  });
  QuotedCells quoted;
  std::optional<ImportError> error =
      checkRead(records, readQuotedRecords(records, progress, &quoted), target, fields, progress);
  const bool needsPlain = plainNeeded.get();
  if (triesPlain(error, quoted, needsPlain)) {
    const std::optional<ImportError> quotedError = error;
    records.clearRecords();
    plain.emplace();
    error = checkRead(records, readPlainRecords(records, target, treeTags, &*plain, progress),
                      target, fields, progress);
    // The plain reader drops half characters from the bytes themselves: the quoted reading can
    // be taken back only while none were dropped.
    if (choosesQuoted(quotedError, error, quoted, plain->cutDropped == 0)) {
      plain.reset();
      error = quotedError;
      if (!error) {
        records.clearRecords();
        error = checkRead(records, readQuotedRecords(records, progress), target, fields, progress);
      }
    }
  }
  if (error) {
    out.error = *error;
    return out;
  }
  records.finish();
  if (target == ImportTarget::Tags) {
    for (std::size_t r = 0; r < records.recordCount(); ++r)
      out.tagTexts.emplace_back(records.text(r, 2));
  }
  out.records = std::move(records);
  out.plain = plain;
  return out;
}

CheckedImport readAndCheck(const std::string& path, ImportTarget target,
                           std::span<const FieldDescription> fields, const ImportProgress& progress,
                           std::span<const std::string> treeTags) {
  CheckedImport out;
  auto file = FileSegments::open(path, kImportSizeLimit, &out.error);
  if (!file)
    return out;
  // Zero bytes and the encoding first, over the whole file: everything else depends on them.
  EncodingScan encoding;
  if (!file->rewind(SegmentCut::AnyLine, target, &out.error))
    return out;
  std::string segment;
  std::int64_t firstLine = 1;
  std::uint64_t offset = 0;
  while (file->next(segment, firstLine, offset, &out.error)) {
    if (progress && !progress(ImportStage::Reading, offset + segment.size(),
                              std::max<std::uint64_t>(file->size(), 1))) {
      out.error = fault(ImportFault::Cancelled);
      return out;
    }
    encoding.add(segment, firstLine);
  }
  std::string().swap(segment);
  if (out.error.fault != ImportFault::None)
    return out;
  if (auto error = encoding.result()) {
    out.error = *error;
    return out;
  }
  out.utf8 = encoding.utf8();

  PartsRead quotedRead;
  std::optional<ImportError> error =
      readParts(*file, out.utf8, false, target, fields, treeTags, progress, &quotedRead, {});
  PartsRead* chosen = &quotedRead;
  PartsRead plainRead;
  if (triesPlain(error, quotedRead.quoted, quotedRead.needsPlain)) {
    const std::optional<ImportError> quotedError = error;
    error = readParts(*file, out.utf8, true, target, fields, treeTags, progress, &plainRead, {});
    chosen = &plainRead;
    out.plainForm = true;
    if (choosesQuoted(quotedError, error, quotedRead.quoted, true)) {
      error = quotedError;
      chosen = &quotedRead;
      out.plainForm = false;
    }
  }
  if (error) {
    out.error = *error;
    return out;
  }
  out.count = chosen->records;
  out.tagTexts = std::move(chosen->tagTexts);
  if (out.plainForm)
    out.plain = chosen->plain;
  out.path = path;
  out.identity = file->identity();
  out.treeTags.assign(treeTags.begin(), treeTags.end());
  return out;
}

ApplyResult applyImport(ImportTable& table, ImportTarget target,
                        std::span<const FieldDescription> fields, const CheckedImport& checked,
                        const ImportProgress& progress) {
  if (checked.records) {
    TableWriter writer(table, target, progress, checked.records->recordCount());
    if (auto error = writer.begin())
      return writer.abort(*error);
    if (auto error = writer.write(*checked.records))
      return writer.abort(*error);
    return writer.finish(nullptr);
  }
  ApplyResult result;
  auto file = FileSegments::open(checked.path, kImportSizeLimit, &result.error);
  if (!file || file->identity() != checked.identity) {
    result.error = fault(ImportFault::FileChanged);
    return result;
  }
  TableWriter writer(table, target, progress, checked.count);
  if (auto error = writer.begin())
    return writer.abort(*error);
  // The file is read again as it was checked; any fault now means it changed meanwhile.
  PartsRead read;
  std::optional<ImportError> error = readParts(
      *file, checked.utf8, checked.plainForm, target, fields, checked.treeTags, {}, &read,
      [&writer](const ImportRecords& records) { return writer.write(records); }, false);
  if (!error && read.records != checked.count)
    error = fault(ImportFault::FileChanged);
  if (error) {
    if (error->fault != ImportFault::Cancelled && error->fault != ImportFault::StoreFailed)
      *error = fault(ImportFault::FileChanged);
    return writer.abort(*error);
  }
  return writer.finish(nullptr);
}

ApplyResult applyImport(TableStore& store, ImportTarget target, const CheckedImport& checked,
                        const ImportProgress& progress) {
  if (checked.records)
    return apply(store, target, *checked.records, nullptr, progress);
  const auto fields = importFields(store, target);
  if (!fields) {
    ApplyResult result;
    result.error = fault(ImportFault::NoSuchTable);
    return result;
  }
  StoreTable table(store);
  return applyImport(table, target, *fields, checked, progress);
}

std::unique_ptr<ImportTable> fileImportTable(TableFileWriter& writer) {
  return std::make_unique<FileTable>(writer);
}

ApplyResult applyImport(TableStore& store, ImportTarget target, const ImportRecords& records,
                        const ImportProgress& progress) {
  return apply(store, target, records, nullptr, progress);
}

ApplyResult applyImport(TableStore& store, ImportTarget target, ImportRecords&& records,
                        const ImportProgress& progress) {
  return apply(store, target, records, &records, progress);
}

ImportOutcome importFromPath(TableStore& store, ImportTarget target, const std::string& path,
                             const ImportProgress& progress) {
  ImportOutcome out;
  auto fields = importFields(store, target);
  if (!fields) {
    out.error = fault(ImportFault::NoSuchTable);
    return out;
  }
  const std::vector<std::string> treeTags =
      target == ImportTarget::FileTags ? tagTableTexts(store) : std::vector<std::string>();
  CheckedImport checked = readAndCheck(path, target, *fields, progress, treeTags);
  if (checked.error.fault != ImportFault::None) {
    out.error = checked.error;
    return out;
  }
  out.plain = checked.plain;
  ApplyResult applied = applyImport(store, target, checked, progress);
  out.counts = applied.counts;
  out.error = applied.error;
  return out;
}

LostTags tagsLostBy(TableStore& store, std::span<const std::string> texts, std::size_t examples) {
  LostTags lost;
  const TagTexts tree(texts);
  if (!store.selectTable(schema::kFileTagTable))
    return lost;
  store.goToFirstRecord();
  const std::int64_t count = store.recordCount();
  const auto width = static_cast<std::size_t>(schema::kTagsWidth);
  for (std::int64_t p = 0; p < count; ++p, store.skip()) {
    const std::string_view tagString = store.readTextView(std::string_view(schema::kTagsField));
    if (tree.composes(tagString, tagString.size() == width))
      continue;
    ++lost.records;
    for (std::size_t i = 0; i < tagString.size() && lost.examples.size() < examples;) {
      std::size_t plus = tagString.find('+', i);
      if (plus == std::string_view::npos)
        plus = tagString.size();
      const std::string_view piece = tagString.substr(i, plus - i);
      if (!piece.empty() && !tree.matches(piece) &&
          std::find(lost.examples.begin(), lost.examples.end(), piece) == lost.examples.end())
        lost.examples.emplace_back(piece);
      i = plus + 1;
    }
  }
  store.goToFirstRecord();
  return lost;
}

std::string describeImportError(const ImportError& e, std::span<const FieldDescription> fields) {
  const std::string line = "第 " + std::to_string(e.line) + " 行";
  const std::string where =
      e.column > 0 ? line + "第 " + std::to_string(e.column) + " 个字节" : line;
  const std::string field = e.field > 0 ? "第 " + std::to_string(e.field) + " 个字段（" +
                                              fieldLabel(fields, e.field) + "）"
                                        : std::string();
  switch (e.fault) {
    case ImportFault::None:
      return {};
    case ImportFault::NoSuchTable:
      return "数据库未打开，或其字段与本程序的不符";
    case ImportFault::Missing:
      return "找不到文件";
    case ImportFault::NotRegularFile:
      return "不是普通文件（是文件夹、管道、设备或套接字），不能导入";
    case ImportFault::TooLarge:
      return "文件大于 2 GiB，不是本程序导出的文件";
    case ImportFault::CannotRead:
      return "无法读取文件（" + e.detail + "）";
    case ImportFault::NulByte:
      return where + "：含有零字节（NUL），这不是GBK或UTF-8的文本文件";
    case ImportFault::NotUtf8:
      return where + "：文件以UTF-8标记开头，此处却不是有效的UTF-8文本";
    case ImportFault::NoGbkForm:
      return line + "：字符“" + e.detail + "”（" + codePoint(e.detail) + "）在GBK中没有对应的字符";
    case ImportFault::NotGbk:
      return where + "：" + (field.empty() ? std::string() : field) + "不是有效的GBK文本";
    case ImportFault::BadLineEnd:
      return where + "：回车符（CR）后没有换行符（LF），行尾有误";
    case ImportFault::EmptyLine:
      return line + "：空行（只有文件末尾可以有空行）";
    case ImportFault::StrayLine:
      return line + "：不是一条记录的开头，接在上一行的值里又" +
             (e.expected == static_cast<std::int64_t>(JoinRefusal::TooLong)
                  ? std::string("会使该值超过字段宽度")
                  : std::string("会使“标签”不再是以“+”结尾的标签序列")) +
             "（记录须一行一条，值中的换行只在下一行不可能是记录开头时才保留）";
    case ImportFault::BadQuoting:
      return where + "：引号使用有误";
    case ImportFault::WrongHeader: {
      std::string names;
      for (std::size_t i = 0; i < fields.size(); ++i)
        names += (i > 0 ? "," : "") + fieldLabel(fields, static_cast<int>(i) + 1);
      return line + "：表头应为“" + names + "”";
    }
    case ImportFault::WrongFieldCount:
      return line + "：应有 " + std::to_string(e.expected) + " 个字段，实有 " +
             std::to_string(e.actual) + " 个";
    case ImportFault::NotAnInteger:
      return line + "：" + field + "不是整数";
    case ImportFault::OutOfRange:
      return line + "：" + field + "超出32位整数的范围";
    case ImportFault::TooLong:
      return line + "：" + field + "长 " + std::to_string(e.actual) + " 字节，超过字段宽度 " +
             std::to_string(e.expected) + " 字节";
    case ImportFault::BadHash:
      return line + "：" + field + "应为空或32位小写十六进制数字";
    case ImportFault::NotATagString:
      return line + "：" + field +
             "不以“+”结尾，不是本程序的标签串（用电子表格编辑过的文件，须把每一列都按文本打开，"
             "否则“007+”之类的值会被改写）";
    case ImportFault::BadOwnId:
      return line + "：本ID 应为 " + std::to_string(e.expected) + "，实为 " +
             std::to_string(e.actual) + "（标签须按编号顺序排列，中间不能缺行或多行）";
    case ImportFault::BadParentId:
      if (e.expected == 0)
        return line + "：父ID 应为 -1（第一个标签前面没有标签），实为 " + std::to_string(e.actual);
      return line + "：父ID 应为 -1 或前面某个标签的本ID（0 到 " + std::to_string(e.expected - 1) +
             "），实为 " + std::to_string(e.actual);
    case ImportFault::FileChanged:
      return "文件在检查之后被改动了，请重新导入";
    case ImportFault::Cancelled:
      return "导入已取消";
    case ImportFault::StoreFailed:
      return "写入数据库失败（" + e.detail + "）";
  }
  return {};
}

}  // namespace mirovane::maintenance
