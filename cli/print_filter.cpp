#include "cli/print_filter.h"

#include <bit>

namespace mirovane::cli {

namespace {

constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;

// Bytes of x (each below 0x80) that lie in [lo, hi], as 0x80 in their byte, else 0.
constexpr std::uint64_t inRange(std::uint64_t x, unsigned char lo, unsigned char hi) {
  const std::uint64_t atLeast = x + kOnes * (0x80 - lo);
  const std::uint64_t above = x + kOnes * (0x7F - hi);
  return atLeast & ~above & kHigh;
}

// The value of 16 lowercase hex digits, the first the most significant; false when a byte is
// no such digit. Eight digits at a time in one word, with no branch per digit: every record's
// hash comes through here.
bool hexValue(const char* text, std::uint64_t& value) {
  std::uint32_t halves[2];
  for (int h = 0; h < 2; ++h) {
    std::uint64_t x;
    std::memcpy(&x, text + 8 * h, 8);
    if constexpr (std::endian::native == std::endian::big)
      x = __builtin_bswap64(x);
    // First digit in the lowest byte.
    if ((x & kHigh) != 0)
      return false;
    const std::uint64_t digits = inRange(x, '0', '9');
    const std::uint64_t letters = inRange(x, 'a', 'f');
    if ((digits | letters) != kHigh)
      return false;
    std::uint64_t v = (x & (kOnes * 0x0F)) + (letters >> 7) * 9;  // a nibble per byte
    v = __builtin_bswap64(v);                                     // first digit in the highest byte
    v = (v | (v >> 4)) & 0x00FF00FF00FF00FFULL;
    v = (v | (v >> 8)) & 0x0000FFFF0000FFFFULL;
    v = (v | (v >> 16)) & 0x00000000FFFFFFFFULL;
    halves[h] = static_cast<std::uint32_t>(v);
  }
  value = std::uint64_t{halves[0]} << 32 | halves[1];
  return true;
}

}  // namespace

std::optional<Print> printOf(std::string_view hash) {
  Print print;
  if (hash.size() != 32 || !hexValue(hash.data(), print.first) ||
      !hexValue(hash.data() + 16, print.second))
    return std::nullopt;
  return print;
}

}  // namespace mirovane::cli
