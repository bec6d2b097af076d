// Stepping over runs of ASCII bytes, the common case in both text scans of an import.
// Thread-safe: pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace mirovane::maintenance {

// The first position at or after i that may hold a byte of 0x80 or above, taking eight bytes
// at a time; the bytes before it are all ASCII. At most bytes.size().
inline std::size_t skipAscii(std::string_view bytes, std::size_t i) {
  const std::size_t n = bytes.size();
  while (i + 8 <= n) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    if ((word & 0x8080808080808080ULL) != 0)
      break;
    i += 8;
  }
  return i;
}

}  // namespace mirovane::maintenance
