// Names of the file-tag table's fields as the table store takes them (GBK bytes).
#pragma once

#include "library/schema.h"

namespace mirovane::tagging {

inline constexpr const char* kHashField = schema::kHashField;
inline constexpr const char* kPathField = schema::kPathField;
inline constexpr const char* kTagsField = schema::kTagsField;

}  // namespace mirovane::tagging
