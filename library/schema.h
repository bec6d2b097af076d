// The on-disk layout of the program's two tables: their names, files, fields and widths. Every
// folder, test and benchmark takes these from here. Names are GBK bytes, as the store takes them.
// Constants only; thread-safe.
#pragma once

#include <array>
#include <string_view>

#include "library/table_store.h"

namespace mirovane::schema {

inline constexpr const char* kDataDir = "data";

// The tag table.
inline constexpr const char* kTagTable = "taglist";
inline constexpr const char* kTagTableFile = "taglist.edb";
inline constexpr const char* kTagExportFile = "taglist.txt";
inline constexpr const char* kParentIdField = "\xB8\xB8ID";  // 父ID
inline constexpr const char* kOwnIdField =
    "\xB1\xBE"
    "ID";                                                                         // 本ID
inline constexpr const char* kTagTextField = "\xB1\xEA\xC7\xA9\xC4\xDA\xC8\xDD";  // 标签内容
inline constexpr int kTagTextWidth = 20;
// Integer fields ignore their width; the tag table's were built with 20.
inline constexpr int kIntegerWidth = 20;

// The file-tag table.
inline constexpr const char* kFileTagTable = "filetag";
inline constexpr const char* kFileTagTableFile = "filetag.edb";
inline constexpr const char* kFileTagExportFile = "filetag.txt";
inline constexpr const char* kHashField = "hash";
inline constexpr const char* kPathField = "\xC2\xB7\xBE\xB6";  // 路径
inline constexpr const char* kTagsField = "\xB1\xEA\xC7\xA9";  // 标签
inline constexpr int kHashWidth = 32;
inline constexpr int kPathWidth = 200;
inline constexpr int kTagsWidth = 512;

// Field lists in field order (field numbers 1..3).
inline std::array<FieldDescription, 3> tagTableFields() {
  return {FieldDescription{kParentIdField, FieldType::Integer, kIntegerWidth},
          FieldDescription{kOwnIdField, FieldType::Integer, kIntegerWidth},
          FieldDescription{kTagTextField, FieldType::Text, kTagTextWidth}};
}

inline std::array<FieldDescription, 3> fileTagTableFields() {
  return {FieldDescription{kHashField, FieldType::Text, kHashWidth},
          FieldDescription{kPathField, FieldType::Text, kPathWidth},
          FieldDescription{kTagsField, FieldType::Text, kTagsWidth}};
}

}  // namespace mirovane::schema
