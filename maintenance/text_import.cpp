#include "maintenance/text_import.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "library/table_file.h"
#include "maintenance/gbk_check.h"

namespace mirovane::maintenance {

namespace {

constexpr std::string_view kHashField = "hash";
constexpr std::string_view kTagsField = "\xb1\xea\xc7\xa9";  // 标签

// A set of views with open addressing: a million hashes without a million allocations.
// Invariant: capacity is a power of two, at least twice the most entries it will hold, so a
// free slot always ends a probe; an empty view (null data) marks a free slot.
class HashSet {
 public:
  explicit HashSet(std::size_t most) {
    std::size_t capacity = 16;
    while (capacity < most * 2)
      capacity *= 2;
    m_slots.resize(capacity);
    m_mask = capacity - 1;
  }
  // REQUIRES: !key.empty(), and fewer inserts than `most`.
  bool insert(std::string_view key) {
    std::size_t i = std::hash<std::string_view>{}(key)&m_mask;
    while (m_slots[i].data() != nullptr) {
      if (m_slots[i] == key)
        return false;
      i = (i + 1) & m_mask;
    }
    m_slots[i] = key;
    return true;
  }

 private:
  std::vector<std::string_view> m_slots;
  std::size_t m_mask;
};

ApplyError storeFailure(TableStore& store) {
  return ApplyError{store.lastError(), store.lastErrorDetail()};
}

}  // namespace

// Splits the file into records and fields, decoding quoted fields in place: a decoded field
// never grows, so writing it from its opening quote onward never overtakes the reading.
struct ImportParser {
  using Cell = ImportedTable::Cell;

  std::string& b;
  std::size_t pos = 0;
  std::int64_t line = 1;

  // Reads one record into cells; the position ends after its CR LF.
  std::optional<ImportError> nextRecord(std::vector<Cell>& cells) {
    const std::int64_t startLine = line;
    auto fault = [&](ImportFault f) { return ImportError{f, startLine, 0, 0, 0, {}}; };
    const std::size_t n = b.size();
    for (;;) {
      std::size_t start = pos;
      if (pos < n && b[pos] == '"') {
        std::size_t write = pos;
        std::size_t read = pos + 1;
        for (;;) {
          if (read >= n)
            return fault(ImportFault::BadQuoting);
          char c = b[read];
          if (c == '"') {
            if (read + 1 < n && b[read + 1] == '"') {
              b[write++] = '"';
              read += 2;
              continue;
            }
            ++read;
            break;
          }
          if (c == '\n')
            ++line;
          b[write++] = c;
          ++read;
        }
        cells.push_back(Cell{start, static_cast<std::uint32_t>(write - start)});
        pos = read;
        if (pos < n && b[pos] != ',' && b[pos] != '\r' && b[pos] != '\n')
          return fault(ImportFault::BadQuoting);
      } else {
        while (pos < n && b[pos] != ',' && b[pos] != '\r' && b[pos] != '\n') {
          if (b[pos] == '"')
            return fault(ImportFault::BadQuoting);
          ++pos;
        }
        cells.push_back(Cell{start, static_cast<std::uint32_t>(pos - start)});
      }
      if (pos < n && b[pos] == ',') {
        ++pos;
        continue;
      }
      if (pos + 1 < n && b[pos] == '\r' && b[pos + 1] == '\n') {
        pos += 2;
        ++line;
        return std::nullopt;
      }
      return fault(ImportFault::BadLineEnd);
    }
  }

  static ParsedImport parse(std::string bytes, std::span<const FieldDescription> fields) {
    ParsedImport out;
    ImportedTable table;
    table.m_bytes = std::move(bytes);
    for (const auto& f : fields)
      table.m_types.push_back(f.type);
    ImportParser p{table.m_bytes};
    const int expected = static_cast<int>(fields.size());

    std::vector<Cell> header;
    if (auto error = p.nextRecord(header)) {
      // A broken first line is reported as a wrong header: it cannot name the fields.
      error->fault = ImportFault::WrongHeader;
      out.error = *error;
      return out;
    }
    bool headerOk = static_cast<int>(header.size()) == expected;
    for (int f = 0; headerOk && f < expected; ++f) {
      std::string_view name(table.m_bytes.data() + header[f].offset, header[f].length);
      headerOk = table_file::namesEqual(name, fields[f].name);
    }
    if (!headerOk) {
      out.error = ImportError{ImportFault::WrongHeader, 1, 0, 0, 0, {}};
      return out;
    }

    std::vector<Cell> record;
    while (p.pos < table.m_bytes.size()) {
      record.clear();
      const std::int64_t line = p.line;
      if (auto error = p.nextRecord(record)) {
        out.error = *error;
        return out;
      }
      if (static_cast<int>(record.size()) != expected) {
        out.error = ImportError{ImportFault::WrongFieldCount,    line, 0, expected,
                                static_cast<int>(record.size()), {}};
        return out;
      }
      for (int f = 0; f < expected; ++f) {
        Cell& cell = record[f];
        const char* first = table.m_bytes.data() + cell.offset;
        if (fields[f].type == FieldType::Integer) {
          std::int32_t value = 0;
          auto [end, ec] = std::from_chars(first, first + cell.length, value);
          if (cell.length == 0 || ec != std::errc() || end != first + cell.length) {
            out.error = ImportError{ImportFault::NotAnInteger, line, f + 1, 0, 0, {}};
            return out;
          }
          cell = Cell{static_cast<std::uint32_t>(value), 0};
        } else if (!isValidGbk(std::string_view(first, cell.length))) {
          out.error = ImportError{ImportFault::NotGbk, line, f + 1, 0, 0, {}};
          return out;
        }
      }
      table.m_cells.insert(table.m_cells.end(), record.begin(), record.end());
    }
    out.table = std::move(table);
    return out;
  }
};

FieldValue ImportedTable::value(std::size_t record, int field) const {
  const Cell& cell = m_cells[record * m_types.size() + static_cast<std::size_t>(field)];
  if (m_types[field] == FieldType::Integer)
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(cell.offset));
  return std::string(m_bytes, cell.offset, cell.length);
}

std::string_view ImportedTable::text(std::size_t record, int field) const {
  const Cell& cell = m_cells[record * m_types.size() + static_cast<std::size_t>(field)];
  if (m_types[field] == FieldType::Integer)
    return {};
  return std::string_view(m_bytes.data() + cell.offset, cell.length);
}

void ImportedTable::record(std::size_t record, std::vector<FieldValue>& values) const {
  values.resize(m_types.size());
  for (int f = 0; f < fieldCount(); ++f) {
    if (m_types[f] == FieldType::Integer) {
      values[f] = std::get<std::int32_t>(value(record, f));
    } else if (auto* text = std::get_if<std::string>(&values[f])) {
      text->assign(this->text(record, f));
    } else {
      values[f] = std::string(this->text(record, f));
    }
  }
}

std::optional<std::vector<FieldDescription>> tableFields(TableStore& store,
                                                         std::string_view tableName) {
  if (!store.selectTable(tableName))
    return std::nullopt;
  std::vector<FieldDescription> fields;
  const int count = store.fieldCount();
  for (int n = 1; n <= count; ++n) {
    auto field = store.fieldDescription(n);
    if (!field)
      return std::nullopt;
    fields.push_back(std::move(*field));
  }
  if (fields.empty())
    return std::nullopt;
  return fields;
}

ParsedImport parseExport(std::string bytes, std::span<const FieldDescription> fields) {
  return ImportParser::parse(std::move(bytes), fields);
}

ParsedImport readExportFile(const std::string& path, std::span<const FieldDescription> fields) {
  auto cannotRead = [](int err) {
    ParsedImport out;
    out.error = ImportError{err == ENOENT ? ImportFault::Missing : ImportFault::CannotRead,
                            0,
                            0,
                            0,
                            0,
                            std::strerror(err)};
    return out;
  };
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return cannotRead(errno);
  std::string bytes;
  struct stat info {};
  if (::fstat(fd, &info) == 0 && info.st_size > 0)
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  char chunk[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0)
      break;
    if (n < 0) {
      if (errno == EINTR)
        continue;
      int err = errno;
      ::close(fd);
      return cannotRead(err);
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parseExport(std::move(bytes), fields);
}

std::optional<ApplyError> replaceTable(TableStore& store, std::string_view tableName,
                                       const ImportedTable& table) {
  if (!store.selectTable(tableName))
    return storeFailure(store);
  if (!store.beginBatch())
    return storeFailure(store);
  bool ok = store.clearTable();
  std::vector<FieldValue> values;
  for (std::size_t r = 0; ok && r < table.recordCount(); ++r) {
    table.record(r, values);
    ok = store.addRecord(values);
  }
  if (ok)
    ok = store.commitBatch();
  if (!ok) {
    ApplyError error = storeFailure(store);
    store.rollbackBatch();
    return error;
  }
  store.goToFirstRecord();
  return std::nullopt;
}

MergeResult mergeFileTags(TableStore& store, const ImportedTable& table) {
  MergeResult result;
  if (!store.selectTable("filetag")) {
    result.error = storeFailure(store);
    return result;
  }
  int hashField = -1;
  int tagsField = -1;
  std::string hashName;
  std::string tagsName;
  for (int n = 1; n <= store.fieldCount(); ++n) {
    std::string name = store.fieldName(n);
    if (table_file::namesEqual(name, kHashField)) {
      hashField = n - 1;
      hashName = name;
    } else if (table_file::namesEqual(name, kTagsField)) {
      tagsField = n - 1;
      tagsName = name;
    }
  }
  if (hashField < 0 || tagsField < 0 || table.fieldCount() != store.fieldCount()) {
    result.error = ApplyError{StoreError::InvalidArgument, {}};
    return result;
  }

  // One pass over the table tells which hashes exist, so a new record needs no search. The
  // set holds views: of `existing` (complete before the first view is taken) and of the file.
  std::string existing;
  std::vector<std::size_t> ends;
  store.goToFirstRecord();
  const std::int64_t count = store.recordCount();
  for (std::int64_t r = 0; r < count; ++r) {
    existing += store.readText(hashField + 1);
    ends.push_back(existing.size());
    store.skip();
  }
  HashSet known(ends.size() + table.recordCount());
  std::size_t begin = 0;
  for (std::size_t end : ends) {
    if (end > begin)
      known.insert(std::string_view(existing).substr(begin, end - begin));
    begin = end;
  }

  if (!store.beginBatch()) {
    result.error = storeFailure(store);
    return result;
  }
  MergeCounts counts;
  bool ok = true;
  std::vector<FieldValue> values;
  for (std::size_t r = 0; ok && r < table.recordCount(); ++r) {
    std::string_view hash = table.text(r, hashField);
    if (hash.empty()) {
      ++counts.skipped;
      continue;
    }
    if (known.insert(hash)) {
      table.record(r, values);
      ok = store.addRecord(values);
      ++counts.added;
    } else {
      Condition sameHash{hashName, std::string(hash)};
      ok = store.replaceField(sameHash, tagsName, std::string(table.text(r, tagsField)));
      ++counts.updated;
    }
  }
  if (ok)
    ok = store.commitBatch();
  if (!ok) {
    result.error = storeFailure(store);
    store.rollbackBatch();
    return result;
  }
  store.goToFirstRecord();
  result.counts = counts;
  return result;
}

}  // namespace mirovane::maintenance
