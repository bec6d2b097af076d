#include "maintenance/text_import.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <future>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files/file_layer.h"
#include "library/names.h"
#include "library/schema.h"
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

ImportError storeFault(TableStore& store) {
  ImportError error = fault(ImportFault::StoreFailed);
  error.detail = store.lastErrorDetail();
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

// Checks records [1, recordCount) (record 0 is the header, checked by the caller) against the
// fields and the target's own rules, turning integer cells into numbers.
std::optional<ImportError> checkFields(ImportRecords& records, ImportTarget target,
                                       std::span<const FieldDescription> fields,
                                       const ImportProgress& progress) {
  const std::size_t count = records.recordCount();
  const std::size_t size = records.bytes().size();
  const int fieldCount = records.fieldCount();
  for (std::size_t r = 1; r < count; ++r) {
    if (progress && r % kCheckProgressEvery == 0 &&
        !progress(ImportStage::Checking, size + records.offset(r, 0), 2 * size))
      return fault(ImportFault::Cancelled);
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
        if (raw.empty() || end != last ||
            (ec != std::errc() && ec != std::errc::result_out_of_range))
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
      const auto k = static_cast<std::int64_t>(r - 1);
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

// Finds file records by their key: the hash, or for an empty hash the path. Keys are views of
// the records. A slot holds 32 bits of the key's hash above record + 1 (0: free), so most
// probes are settled without touching the record. Invariant: capacity is a power of two and
// at least twice the records, so a free slot always ends a probe.
class KeyIndex {
 public:
  KeyIndex(const ImportRecords& records, int hashField, int pathField)
      : m_records(records), m_hashField(hashField), m_pathField(pathField) {
    std::size_t capacity = 16;
    while (capacity < records.recordCount() * 2)
      capacity *= 2;
    m_slots.assign(capacity, 0);
    m_mask = capacity - 1;
    m_slotOf.resize(records.recordCount());
    for (std::size_t r = 0; r < records.recordCount(); ++r)
      m_slotOf[r] = static_cast<std::uint32_t>(insert(r));
  }

  std::size_t capacity() const { return m_slots.size(); }
  // The slot of record r's key.
  std::size_t slotOf(std::size_t r) const { return m_slotOf[r]; }
  // The slot holding this key, or npos.
  std::size_t find(bool byPath, std::string_view key) const {
    const std::size_t h = slotHash(byPath, key);
    const std::uint64_t tag = h >> 32;
    for (std::size_t i = h & m_mask;; i = (i + 1) & m_mask) {
      const std::uint64_t slot = m_slots[i];
      if (slot == 0)
        return std::string_view::npos;
      if ((slot >> 32) == tag && sameKey(recordIn(slot), byPath, key))
        return i;
    }
  }
  // The last record with the key of this slot.
  std::size_t recordAt(std::size_t slot) const { return recordIn(m_slots[slot]); }

 private:
  static std::size_t recordIn(std::uint64_t slot) { return (slot & 0xFFFFFFFFu) - 1; }
  static std::size_t slotHash(bool byPath, std::string_view key) {
    return std::hash<std::string_view>{}(key) ^ (byPath ? 0x9e3779b97f4a7c15ULL : 0);
  }
  bool sameKey(std::size_t r, bool byPath, std::string_view key) const {
    const std::string_view hash = m_records.text(r, m_hashField);
    if (byPath)
      return hash.empty() && m_records.text(r, m_pathField) == key;
    return hash == key;
  }
  std::size_t insert(std::size_t r) {
    const std::string_view hash = m_records.text(r, m_hashField);
    const bool byPath = hash.empty();
    const std::string_view key = byPath ? m_records.text(r, m_pathField) : hash;
    const std::size_t h = slotHash(byPath, key);
    const std::uint64_t tag = h >> 32;
    for (std::size_t i = h & m_mask;; i = (i + 1) & m_mask) {
      std::uint64_t& slot = m_slots[i];
      if (slot == 0 || ((slot >> 32) == tag && sameKey(recordIn(slot), byPath, key))) {
        slot = tag << 32 | (r + 1);  // the later record wins
        return i;
      }
    }
  }

  const ImportRecords& m_records;
  int m_hashField;
  int m_pathField;
  std::vector<std::uint64_t> m_slots;
  std::vector<std::uint32_t> m_slotOf;
  std::size_t m_mask = 0;
};

// Ends a batch: when its writes are all done, the records' text is given back first (when the
// caller handed them over), so the file's bytes and the engine's cache of the commit are never
// held at the same time.
// After a failed write or commit the batch is rolled back and *error says why; true when the
// batch is committed.
bool finishBatch(TableStore& store, bool writesOk, ImportRecords* releasable, ImportError* error) {
  if (writesOk) {
    if (releasable != nullptr)
      releasable->release();
    if (store.commitBatch())
      return true;
  }
  *error = storeFault(store);
  store.rollbackBatch();
  return false;
}

ApplyResult replaceTags(TableStore& store, const ImportRecords& records, ImportRecords* releasable,
                        const ImportProgress& progress) {
  ApplyResult result;
  if (!store.beginBatch()) {
    result.error = storeFault(store);
    return result;
  }
  const std::size_t count = records.recordCount();
  bool ok = store.clearTable();
  std::vector<FieldValue> values;
  for (std::size_t r = 0; ok && r < count; ++r) {
    if (progress && r % kWriteProgressEvery == 0 && !progress(ImportStage::Writing, r, count)) {
      store.rollbackBatch();
      result.error = fault(ImportFault::Cancelled);
      return result;
    }
    records.record(r, values);
    ok = store.addRecord(values);
  }
  if (!finishBatch(store, ok, releasable, &result.error))
    return result;
  store.goToFirstRecord();
  result.counts.records = static_cast<std::int64_t>(count);
  result.counts.added = static_cast<std::int64_t>(count);
  return result;
}

ApplyResult mergeFileTags(TableStore& store, const ImportRecords& records,
                          ImportRecords* releasable, const ImportProgress& progress) {
  ApplyResult result;
  constexpr int kHash = 0;
  constexpr int kPath = 1;
  constexpr int kTags = 2;
  const std::size_t count = records.recordCount();

  // Which table records match a file record, judged on the table as it is before any write;
  // and so which file records are appended.
  // Small, since there may be one per record beside the records themselves (a table's
  // positions fit in 32 bits, as its ids do).
  struct Update {
    std::uint32_t position;
    std::uint32_t record;
  };
  std::vector<Update> updates;
  std::vector<bool> append(count, true);
  // The positions judged below are written to further on: no other process may change the
  // table in between, so the batch (and its lock) comes first.
  if (!store.beginBatch()) {
    result.error = storeFault(store);
    return result;
  }
  {
    const KeyIndex index(records, kHash, kPath);
    std::vector<bool> matched(index.capacity(), false);  // by slot
    store.goToFirstRecord();
    const std::int64_t existing = store.recordCount();
    // At most one per table record: room for them all at once, so that the list never holds
    // two copies while it grows; pages never written cost nothing.
    updates.reserve(static_cast<std::size_t>(existing));
    for (std::int64_t p = 0; p < existing; ++p) {
      if (progress && p % static_cast<std::int64_t>(kCheckProgressEvery) == 0) {
        if (!progress(ImportStage::Writing, 0, 1)) {
          store.rollbackBatch();
          result.error = fault(ImportFault::Cancelled);
          return result;
        }
      }
      const std::string_view hash = store.readTextView(kHash + 1);
      const std::size_t slot =
          hash.empty() ? index.find(true, store.readTextView(kPath + 1)) : index.find(false, hash);
      if (slot != std::string_view::npos) {
        matched[slot] = true;
        const std::size_t r = index.recordAt(slot);
        // A record that already has the file's tag string is left as it is.
        if (store.readTextView(kTags + 1) == records.text(r, kTags))
          ++result.counts.unchanged;
        else
          updates.push_back({static_cast<std::uint32_t>(p), static_cast<std::uint32_t>(r)});
      }
      store.skip();
    }
    if (!updates.empty() || result.counts.unchanged > 0) {
      for (std::size_t r = 0; r < count; ++r)
        append[r] = !matched[index.slotOf(r)];
    }
  }

  const std::string tagsName = store.fieldName(kTags + 1);
  const std::size_t total = updates.size() + count;
  std::size_t done = 0;
  auto cancelled = [&] {
    return progress && done % kWriteProgressEvery == 0 &&
           !progress(ImportStage::Writing, done, total);
  };
  bool ok = true;
  std::string tags;
  for (const Update& u : updates) {
    if (!ok || cancelled())
      break;
    ok = store.goToFirstRecord() && store.skip(u.position);
    tags.assign(records.text(u.record, kTags));
    ok = ok && store.writeField(tagsName, tags);
    ++done;
  }
  std::vector<FieldValue> values;
  std::int64_t added = 0;
  for (std::size_t r = 0; ok && done == updates.size() + r && r < count; ++r) {
    if (cancelled())
      break;
    ++done;
    if (!append[r])
      continue;
    records.record(r, values);
    ok = store.addRecord(values);
    ++added;
  }
  if (ok && done < total) {
    store.rollbackBatch();
    result.error = fault(ImportFault::Cancelled);
    return result;
  }
  if (!finishBatch(store, ok, releasable, &result.error))
    return result;
  store.goToFirstRecord();
  result.counts.records = static_cast<std::int64_t>(count);
  result.counts.added = added;
  result.counts.updated = static_cast<std::int64_t>(updates.size());
  return result;
}

ApplyResult apply(TableStore& store, ImportTarget target, const ImportRecords& records,
                  ImportRecords* releasable, const ImportProgress& progress) {
  if (!importFields(store, target)) {
    ApplyResult result;
    result.error = fault(ImportFault::NoSuchTable);
    return result;
  }
  return target == ImportTarget::Tags ? replaceTags(store, records, releasable, progress)
                                      : mergeFileTags(store, records, releasable, progress);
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
                                     const ImportProgress& progress) {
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
  if (auto error = checkFields(records, target, fields, progress))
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

  // The one place the format of the records is decided; every format yields text cells with
  // the header as record 0, and everything after this works on those alone.
  // Nearly every file is in the quoted form, so it is read that way while another thread
  // looks whether the plain reading is needed; both only read the bytes.
  std::optional<PlainCounts> plain;
  std::future<bool> plainNeeded = std::async(std::launch::async, [&records, count = fields.size()] {
    return needsPlainReading(records.bytes(), count);
  });
  QuotedCells quoted;
  std::optional<ImportError> error =
      checkRead(records, readQuotedRecords(records, progress, &quoted), target, fields, progress);
  const bool cancelled = error && error->fault == ImportFault::Cancelled;
  const bool needsPlain = plainNeeded.get();
  // A file is read plainly when the quoted reading fails, whatever its other lines hold; when
  // its only quoted cells are ones no quoting writer makes (a value that begins with a quote);
  // or when it has none and the plain reading splits it otherwise.
  if (!cancelled && (error || (quoted.needed == 0 && (quoted.unneeded > 0 || needsPlain)))) {
    const std::optional<ImportError> quotedError = error;
    records.clearRecords();
    plain.emplace();
    error = checkRead(records, readPlainRecords(records, target, treeTags, &*plain, progress),
                      target, fields, progress);
    const bool bytesKept = plain->cutDropped == 0;
    if (error && error->fault != ImportFault::Cancelled && !quotedError && bytesKept) {
      // Quoted cells throughout (a writer that quotes every text), not a plain file.
      records.clearRecords();
      plain.reset();
      error = checkRead(records, readQuotedRecords(records, progress), target, fields, progress);
    } else if (error && error->fault != ImportFault::Cancelled && quotedError &&
               (quotedError->line > error->line ||
                (quotedError->line == error->line &&
                 (quotedError->fault == ImportFault::BadLineEnd || quoted.needed > 0)))) {
      // Both readings fail: the one that read further is the file's form, and its fault the
      // one to name. On the same line the plain reading's is, but in a file that quotes or
      // where a CR breaks a line (which the plain reading leaves inside a value).
      error = quotedError;
    }
  }
  if (error) {
    out.error = *error;
    return out;
  }
  records.finish();
  out.records = std::move(records);
  out.plain = plain;
  return out;
}

CheckedImport readAndCheck(const std::string& path, ImportTarget target,
                           std::span<const FieldDescription> fields, const ImportProgress& progress,
                           std::span<const std::string> treeTags) {
  ImportError error;
  std::string bytes = readImportFile(path, progress, &error);
  if (error.fault != ImportFault::None) {
    CheckedImport out;
    out.error = error;
    return out;
  }
  return checkImport(std::move(bytes), target, fields, progress, treeTags);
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
  if (!checked.records) {
    out.error = checked.error;
    return out;
  }
  out.plain = checked.plain;
  ApplyResult applied = applyImport(store, target, std::move(*checked.records), progress);
  out.counts = applied.counts;
  out.error = applied.error;
  return out;
}

LostTags tagsLostBy(TableStore& store, const ImportRecords& tags, std::size_t examples) {
  LostTags lost;
  std::vector<std::string> texts;
  texts.reserve(tags.recordCount());
  for (std::size_t r = 0; r < tags.recordCount(); ++r)
    texts.emplace_back(tags.text(r, 2));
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
    case ImportFault::Cancelled:
      return "导入已取消";
    case ImportFault::StoreFailed:
      return "写入数据库失败（" + e.detail + "）";
  }
  return {};
}

}  // namespace mirovane::maintenance
