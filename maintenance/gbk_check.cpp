#include "maintenance/gbk_check.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <cstring>
#include <string>

#include "maintenance/ascii_run.h"
#include "text/gbk.h"

namespace mirovane::maintenance {

namespace {

// Which single bytes and which lead-trail pairs the converter accepts. GBK is stateless and
// every character is one byte below 0x81 or a lead byte with one trail, so a text is valid
// exactly when each of its characters is.
struct GbkTable {
  std::array<bool, 256> single{};
  std::bitset<65536> pair;

  GbkTable() {
    for (int b = 0; b < 256; ++b) {
      std::string one(1, static_cast<char>(b));
      single[b] =
          !text::isLeadByte(static_cast<unsigned char>(b)) && text::gbkToUtf8(one).has_value();
    }
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0; trail < 256; ++trail) {
        std::string two{static_cast<char>(lead), static_cast<char>(trail)};
        pair[static_cast<std::size_t>(lead << 8 | trail)] = text::gbkToUtf8(two).has_value();
      }
    }
  }
};

}  // namespace

std::size_t firstInvalidGbk(std::string_view bytes) {
  static const GbkTable table;
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    i = skipAscii(bytes, i);
    if (i >= n)
      break;
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      ++i;
    } else if (text::isLeadByte(b)) {
      if (i + 1 >= n)
        return i;
      unsigned char t = static_cast<unsigned char>(bytes[i + 1]);
      if (!table.pair[static_cast<std::size_t>(b << 8 | t)])
        return i;
      i += 2;
    } else {
      if (!table.single[b])
        return i;
      ++i;
    }
  }
  return std::string_view::npos;
}

bool isValidGbk(std::string_view bytes) {
  return firstInvalidGbk(bytes) == std::string_view::npos;
}

}  // namespace mirovane::maintenance
