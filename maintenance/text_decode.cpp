/*
 * Decides whether imported text is UTF-8 or GBK and turns UTF-8 into GBK, placing faults by line
 * and byte column. decodeToGbk does this on a whole buffer. EncodingScan gathers the same evidence
 * part by part and answers once the last part is added, after which convertPart converts each
 * part. Both ways follow one rule: a byte order mark means UTF-8; without it, text must be valid
 * UTF-8, hold non-ASCII characters, and either have one of three or more bytes or fail to read as
 * GBK.
 */
#include "maintenance/text_decode.h"

#include <algorithm>
#include <cstring>

#include "maintenance/ascii_run.h"
#include "text/gbk.h"

namespace mirovane::maintenance {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Length of the valid UTF-8 character at bytes[i] (1 to 4), 0 when none starts there.
// Strict: no overlong forms, no surrogates, nothing above U+10FFFF.
int utf8Length(std::string_view bytes, std::size_t i) {
  // Reads past the end give 0, which is no continuation byte, so a character cut off by the end of
  // the input counts as invalid.
  const auto at = [&](std::size_t k) {
    return k < bytes.size() ? static_cast<unsigned char>(bytes[k]) : 0u;
  };
  const unsigned b = at(i);
  const auto cont = [&](std::size_t k) { return (at(k) & 0xC0u) == 0x80u; };
  if (b < 0x80)
    return 1;
  // 0xC0 and 0xC1 could only begin overlong forms, and 0x80 to 0xBF only continue a character;
  // they all fall through to 0.
  if (b >= 0xC2 && b <= 0xDF)
    return cont(i + 1) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    const unsigned b1 = at(i + 1);
    if (!cont(i + 1) || !cont(i + 2))
      return 0;
    // After 0xE0 a second byte below 0xA0 would be overlong; after 0xED one from 0xA0 up would be
    // a surrogate.
    if ((b == 0xE0 && b1 < 0xA0) || (b == 0xED && b1 >= 0xA0))
      return 0;
    return 3;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    const unsigned b1 = at(i + 1);
    if (!cont(i + 1) || !cont(i + 2) || !cont(i + 3))
      return 0;
    // After 0xF0 a second byte below 0x90 would be overlong; F4 90 80 80 would be U+110000, just
    // past the limit.
    if ((b == 0xF0 && b1 < 0x90) || (b == 0xF4 && b1 >= 0x90))
      return 0;
    return 4;
  }
  return 0;
}

struct Utf8Scan {
  // npos when the whole text is valid; otherwise the scan stopped here and the two flags cover
  // only the bytes before it.
  std::size_t firstInvalid = std::string_view::npos;
  bool nonAscii = false;
  bool wide = false;  // some character takes three or four bytes
};

Utf8Scan scanUtf8(std::string_view bytes) {
  Utf8Scan scan;
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    i = skipAscii(bytes, i);
    if (i >= n)
      break;
    const int length = utf8Length(bytes, i);
    if (length == 0) {
      scan.firstInvalid = i;
      return scan;
    }
    if (length > 1)
      scan.nonAscii = true;
    if (length > 2)
      scan.wide = true;
    i += static_cast<std::size_t>(length);
  }
  return scan;
}

// Whether the bytes read as GBK, leniently: a lead byte right before ASCII (a text cut inside
// a character by its field width) is let through; the field check judges it.
bool readsAsGbk(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    if (!text::isLeadByte(b))
      return false;
    if (i + 1 >= bytes.size() || static_cast<unsigned char>(bytes[i + 1]) < 0x40) {
      // Steps over the lead byte alone, so that the byte after it, perhaps a comma or line end, is
      // judged for itself.
      ++i;
      continue;
    }
    std::string_view pair = bytes.substr(i, 2);
    if (!text::gbkToUtf8(pair))
      return false;
    i += 2;
  }
  return true;
}

ImportError faultAt(ImportFault fault, std::string_view bytes, std::size_t offset,
                    std::size_t shift) {
  ImportError error;
  error.fault = fault;
  locate(bytes, offset, &error.line, &error.column);
  if (error.line == 1)
    error.column += static_cast<std::int64_t>(shift);
  return error;
}

// The first character of valid UTF-8 text that has no GBK form, as decodeToGbk names it.
std::optional<ImportError> firstWithoutGbkForm(std::string_view body, std::size_t shift) {
  // The whole text is tried first, so the slow search character by character runs only when
  // something is known to fail.
  if (text::utf8ToGbk(body))
    return std::nullopt;
  for (std::size_t i = 0; i < body.size();) {
    const auto length = static_cast<std::size_t>(utf8Length(body, i));
    if (length > 1 && !text::utf8ToGbk(body.substr(i, length))) {
      ImportError error = faultAt(ImportFault::NoGbkForm, body, i, shift);
      error.detail = std::string(body.substr(i, length));
      return error;
    }
    // A length of 0 must still advance, or the loop would not end.
    i += std::max<std::size_t>(length, 1);
  }
  // No single character failed although the whole did; the error then carries no place, which is
  // why EncodingScan::add tests the line before shifting it.
  ImportError error;
  error.fault = ImportFault::NoGbkForm;
  return error;
}

}  // namespace

void locate(std::string_view bytes, std::size_t offset, std::int64_t* line, std::int64_t* column) {
  offset = std::min(offset, bytes.size());
  const std::string_view before = bytes.substr(0, offset);
  *line = 1 + static_cast<std::int64_t>(std::count(before.begin(), before.end(), '\n'));
  const std::size_t lineStart = before.rfind('\n');
  *column = static_cast<std::int64_t>(
      offset - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1);
}

std::optional<ImportError> decodeToGbk(std::string& bytes) {
  if (const void* zero = std::memchr(bytes.data(), 0, bytes.size())) {
    const auto offset = static_cast<std::size_t>(static_cast<const char*>(zero) - bytes.data());
    return faultAt(ImportFault::NulByte, bytes, offset, 0);
  }
  const bool marked = std::string_view(bytes).starts_with(kBom);
  const std::size_t shift = marked ? kBom.size() : 0;
  std::string_view body = std::string_view(bytes).substr(shift);
  const Utf8Scan scan = scanUtf8(body);
  // Without a mark, invalid UTF-8 is no fault but means GBK. The bytes C4 A3 are valid as both,
  // with no wide character, so they stay as GBK.
  bool utf8 = false;
  if (marked) {
    if (scan.firstInvalid != std::string_view::npos)
      return faultAt(ImportFault::NotUtf8, body, scan.firstInvalid, shift);
    utf8 = true;
  } else if (scan.firstInvalid == std::string_view::npos && scan.nonAscii) {
    // GBK text is valid UTF-8 only by chance and then nearly always as two-byte characters;
    // UTF-8 Chinese is made of three-byte ones.
    utf8 = scan.wide || !readsAsGbk(body);
  }
  if (!utf8) {
    if (marked)
      bytes.erase(0, shift);
    return std::nullopt;
  }
  // body is a view into bytes, so the result is built apart and bytes replaced only on success; on
  // failure body is still intact for the search below.
  if (auto converted = text::utf8ToGbk(body)) {
    bytes = std::move(*converted);
    return std::nullopt;
  }
  return firstWithoutGbkForm(body, shift);
}

namespace {

// Shifts a fault found in a part to its place in the file.
ImportError inFile(ImportError error, std::int64_t firstLine) {
  error.line += firstLine - 1;
  return error;
}

}  // namespace

// Parts must come in file order, the first one first, as only there is the byte order mark looked
// for. Each is scanned alone, so a character split between two parts would count as invalid.
void EncodingScan::add(std::string_view part, std::int64_t firstLine) {
  if (!m_nul) {
    if (const void* zero = std::memchr(part.data(), 0, part.size())) {
      const auto offset = static_cast<std::size_t>(static_cast<const char*>(zero) - part.data());
      m_nul = inFile(faultAt(ImportFault::NulByte, part, offset, 0), firstLine);
    }
  }
  std::size_t shift = 0;
  if (m_first) {
    m_marked = part.starts_with(kBom);
    shift = m_marked ? kBom.size() : 0;
    m_first = false;
  }
  if (m_invalid)
    return;  // not UTF-8: nothing more to learn but zero bytes
  const std::string_view body = part.substr(shift);
  const Utf8Scan scan = scanUtf8(body);
  if (scan.firstInvalid != std::string_view::npos) {
    // Kept even without a mark, where it settles that the file is not UTF-8; result reports it
    // only for a marked file.
    m_invalid = inFile(faultAt(ImportFault::NotUtf8, body, scan.firstInvalid, shift), firstLine);
    return;
  }
  if (scan.nonAscii) {
    m_nonAscii = true;
    m_wide = m_wide || scan.wide;
    // One part that does not read as GBK is enough to rule GBK out for the file.
    m_readsAsGbk = m_readsAsGbk && readsAsGbk(body);
    if (!m_noGbkForm) {
      // Provisional: later parts may still show the file to be GBK, so result reports this only
      // when utf8 holds.
      if (auto error = firstWithoutGbkForm(body, shift))
        m_noGbkForm = error->line > 0 ? inFile(*error, firstLine) : *error;
    }
  }
}

bool EncodingScan::utf8() const {
  if (m_invalid)
    return false;
  return m_marked || (m_nonAscii && (m_wide || !m_readsAsGbk));
}

std::optional<ImportError> EncodingScan::result() const {
  // Faults rank as in decodeToGbk: a zero byte, then bad UTF-8 under a mark, then a character
  // without GBK form, whichever comes first in the file.
  if (m_nul)
    return m_nul;
  if (m_marked && m_invalid)
    return m_invalid;
  if (utf8() && m_noGbkForm)
    return m_noGbkForm;
  return std::nullopt;
}

void convertPart(std::string& part, bool first) {
  std::string_view body = part;
  if (first && body.starts_with(kBom))
    body.remove_prefix(kBom.size());
  // A part that cannot be converted becomes empty without a word, so call this only when utf8 is
  // true and result gave no fault.
  part = text::utf8ToGbk(body).value_or(std::string());
}

}  // namespace mirovane::maintenance
