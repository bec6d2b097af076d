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

// decodeToGbk's decision and faults for a file read in parts (runs of whole lines, in file
// order), so that no part needs the whole file: add every part, then result() gives the fault
// decodeToGbk would give, or nullopt with utf8() telling whether to convert each part with
// convertPart.
class EncodingScan {
 public:
  void add(std::string_view part, std::int64_t firstLine);
  std::optional<ImportError> result() const;
  bool utf8() const;

 private:
  bool m_first = true;
  bool m_marked = false;
  std::optional<ImportError> m_nul;
  std::optional<ImportError> m_invalid;    // the first byte that is not UTF-8
  std::optional<ImportError> m_noGbkForm;  // the first UTF-8 character without a GBK form
  bool m_nonAscii = false;
  bool m_wide = false;
  bool m_readsAsGbk = true;
};

// A part of a file EncodingScan found to be UTF-8, as GBK; the first part loses its mark.
// REQUIRES: the scan's result() was nullopt and utf8() true.
void convertPart(std::string& part, bool first);

}  // namespace mirovane::maintenance
