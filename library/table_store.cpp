/*
 * Builds typed reads and a whole-table scan on the calls that each kind of store supplies itself.
 * The reads unwrap the variant that readField gives, so a value of the other type becomes an empty
 * string or 0. The scan moves the store's own current record and copies the second text only for
 * records that pass.
 */
#include "library/table_store.h"

#include "library/table_file.h"

namespace mirovane {

std::string TableStore::readText(FieldRef field) {
  FieldValue value = readField(field);
  if (auto* text = std::get_if<std::string>(&value))
    return std::move(*text);
  return std::string();
}

std::string_view TableStore::readTextView(FieldRef field) {
  m_viewBuffer = readText(field);
  return m_viewBuffer;
}

std::int32_t TableStore::readInt(FieldRef field) {
  const FieldValue value = readField(field);
  if (const auto* number = std::get_if<std::int32_t>(&value))
    return *number;
  return 0;
}

std::optional<std::vector<ScanHit>> TableStore::scanTexts(FieldRef test, const TextTest& passes,
                                                          FieldRef give) {
  if (!goToFirstRecord())
    return std::nullopt;
  // An unknown field is left to readField to report, in this store's own terms.
  auto known = [this](FieldRef field) {
    if (const int* number = std::get_if<int>(&field))
      return fieldDescription(*number).has_value();
    for (int i = 1; i <= fieldCount(); ++i) {
      if (namesEqual(fieldName(i), std::get<std::string_view>(field)))
        return true;
    }
    return false;
  };
  // Both are checked before the loop, because readText gives a plain string in which an unknown
  // field would look like an empty one.
  for (FieldRef field : {test, give}) {
    if (!known(field)) {
      readField(field);
      return std::nullopt;
    }
  }
  std::vector<ScanHit> hits;
  const std::int64_t count = recordCount();
  for (std::int64_t i = 0; i < count; ++i) {
    if (passes(readTextView(test)))
      hits.push_back({recordKey(), readText(give)});
    skip();
  }
  return hits;
}

}  // namespace mirovane
