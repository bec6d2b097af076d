#include "library/table_store.h"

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

}  // namespace mirovane
