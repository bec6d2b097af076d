// Writes a table's text file the way a library kept on another machine writes it: GBK bytes,
// the header of field names, every value as stored (cut at its field width by bytes, so a cut
// may fall inside a two-byte character), commas and line breaks inside values unchanged, no
// quoting, CR LF after every line. Pure; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "library/schema.h"

namespace mirovane::testing {

struct PlainTagRow {
  std::int32_t parentId;
  std::int32_t ownId;
  std::string text;  // GBK, as the tree held it; stored cut to the field width
};

struct PlainFileRow {
  std::string hash;
  std::string path;  // GBK, e.g. D:\照片\2019\a.jpg
  std::string tags;  // GBK tag string
};

// What a text field of the given width holds: its first width bytes, wherever they end.
inline std::string_view storedText(std::string_view value, int width) {
  return value.substr(0, static_cast<std::size_t>(width));
}

inline std::string plainTagList(const std::vector<PlainTagRow>& rows) {
  std::string out = std::string(schema::kParentIdField) + "," + schema::kOwnIdField + "," +
                    schema::kTagTextField + "\r\n";
  for (const auto& row : rows) {
    out += std::to_string(row.parentId) + "," + std::to_string(row.ownId) + ",";
    out += storedText(row.text, schema::kTagTextWidth);
    out += "\r\n";
  }
  return out;
}

inline std::string plainFileTags(const std::vector<PlainFileRow>& rows) {
  std::string out = std::string(schema::kHashField) + "," + schema::kPathField + "," +
                    schema::kTagsField + "\r\n";
  for (const auto& row : rows) {
    out += storedText(row.hash, schema::kHashWidth);
    out += ",";
    out += storedText(row.path, schema::kPathWidth);
    out += ",";
    out += storedText(row.tags, schema::kTagsWidth);
    out += "\r\n";
  }
  return out;
}

}  // namespace mirovane::testing
