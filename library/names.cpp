/*
 * Compares two names byte by byte in one pass, taking two bytes at a GBK lead byte, so second
 * bytes 0x41 and 0x61 stay different although they equal 'A' and 'a'.
 */
#include "library/names.h"

#include <cstddef>

#include "text/gbk.h"

namespace mirovane {

namespace {

unsigned char foldAscii(unsigned char b) {
  return (b >= 'A' && b <= 'Z') ? static_cast<unsigned char>(b - 'A' + 'a') : b;
}

}  // namespace

bool namesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (text::isLeadByte(x)) {
      // The whole two-byte character compares exactly.
      if (x != y)
        return false;
      // A lead byte that ends the name has no second byte to read.
      if (i + 1 < a.size()) {
        if (a[i + 1] != b[i + 1])
          return false;
        ++i;
      }
    } else if (foldAscii(x) != foldAscii(y)) {
      return false;
    }
  }
  return true;
}

}  // namespace mirovane
