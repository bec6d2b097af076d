// The first step of reading an import file: find zero bytes and decide the encoding, turning
// a UTF-8 file into the GBK text every later step works on. Pure functions; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "maintenance/import_records.h"

namespace mirovane::maintenance {

// 1-based line and byte column of offset in bytes (lines end at LF).
void locate(std::string_view bytes, std::size_t offset, std::int64_t* line, std::int64_t* column);

// Rewrites bytes as GBK text. A zero byte anywhere is refused first. A file that starts with a
// UTF-8 byte-order mark is UTF-8 (the mark is dropped); one without the mark is UTF-8 when it
// is valid UTF-8 and either holds a character of three or four bytes or cannot be read as GBK;
// anything else is taken as GBK as it stands (its bytes are checked field by field later).
// UTF-8 text is converted when every character has a GBK form; otherwise the first character
// without one is refused with its line. nullopt on success.
std::optional<ImportError> decodeToGbk(std::string& bytes);

}  // namespace mirovane::maintenance
