/*
 * Brings cells filled by a reader into final form and copies rows out: finish() makes doubled
 * quotes single inside the shared text and steps over the header, while unquotedLength() gives the
 * resulting length beforehand.
 */
#include "maintenance/import_records.h"

#include <algorithm>

#include "library/schema.h"

namespace mirovane::maintenance {

const char* tableNameOf(ImportTarget target) {
  return target == ImportTarget::Tags ? schema::kTagTable : schema::kFileTagTable;
}

void ImportRecords::record(std::size_t record, std::vector<FieldValue>& values) const {
  values.resize(m_types.size());
  for (int f = 0; f < fieldCount(); ++f) {
    auto& value = values[static_cast<std::size_t>(f)];
    if (type(f) == FieldType::Integer) {
      value = integer(record, f);
    } else if (auto* text = std::get_if<std::string>(&value)) {
      text->assign(this->text(record, f));
    } else {
      value = std::string(this->text(record, f));
    }
  }
}

std::size_t ImportRecords::unquotedLength(std::size_t record, int field) const {
  const std::string_view raw = rawText(record, field);
  if (!hasQuotePairs(record, field))
    return raw.size();
  // The mark means that the quotes in the cell stand in pairs, so half of them go: a""b has 4
  // bytes and 2 quotes, giving 3.
  return raw.size() - static_cast<std::size_t>(std::count(raw.begin(), raw.end(), '"')) / 2;
}

void ImportRecords::release() {
  std::string().swap(m_bytes);
  std::vector<Cell>().swap(m_cells);
  std::vector<std::uint32_t>().swap(m_lines);
  m_first = 0;
}

void ImportRecords::finish() {
  for (Cell& c : m_cells) {
    if ((c.length & kQuotePairs) == 0)
      continue;
    const std::uint32_t length = c.length & ~kQuotePairs;
    char* p = m_bytes.data() + c.offset;
    std::uint32_t write = 0;
    // For a""b this copies a, one quote and b; write never overtakes read, so no unread byte is
    // lost.
    for (std::uint32_t read = 0; read < length; ++read, ++write) {
      p[write] = p[read];
      if (p[read] == '"')
        ++read;  // the second of the pair
    }
    c.length = write;
  }
  if (!m_lines.empty())
    m_first = 1;  // the header: skipped rather than moving every cell
}

}  // namespace mirovane::maintenance
