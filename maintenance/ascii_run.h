// Stepping over runs of ASCII bytes, the common case in both text scans of an import, and
// counting line breaks.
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

// The number of LF bytes in bytes, eight at a time: a byte of x = word ^ LFs is zero exactly
// where an LF stands, and ((x & 0x7F..) + 0x7F..) | x has the top bit of every byte that is not.
// Those top bits are summed by one multiplication into the top byte: a population count would
// be a library call on the baseline instruction set.
inline std::size_t countLineBreaks(std::string_view bytes) {
  constexpr std::uint64_t kLf = 0x0A0A0A0A0A0A0A0AULL;
  constexpr std::uint64_t kLow = 0x7F7F7F7F7F7F7F7FULL;
  std::size_t count = 0;
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    const std::uint64_t x = word ^ kLf;
    const std::uint64_t nonZero = (((x & kLow) + kLow) | x) & ~kLow;
    count += 8 - static_cast<std::size_t>(((nonZero >> 7) * 0x0101010101010101ULL) >> 56);
  }
  for (; i < bytes.size(); ++i)
    count += bytes[i] == '\n' ? 1 : 0;
  return count;
}

}  // namespace mirovane::maintenance
