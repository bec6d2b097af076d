// Names of the file-tag table's fields as the table store takes them (GBK bytes).
#pragma once

namespace mirovane::tagging {

inline constexpr const char* kHashField = "hash";
inline constexpr const char* kPathField = "\xC2\xB7\xBE\xB6";  // 路径
inline constexpr const char* kTagsField = "\xB1\xEA\xC7\xA9";  // 标签

}  // namespace mirovane::tagging
