/*
 * Computes MD5 by padding a copy of the input to a multiple of 64 bytes, folding each 64-byte
 * block into four 32-bit words and printing those words as hex. Bytes are packed and unpacked with
 * shifts, so the result does not depend on the host's byte order.
 */
#include "tests/fileid/reference_md5.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace mirovane::testing {

namespace {

// Needs n from 1 to 31, since a shift by 32 is undefined; kShift holds 4 to 23.
std::uint32_t rotateLeft(std::uint32_t x, int n) {
  return (x << n) | (x >> (32 - n));
}

}  // namespace

std::string referenceMd5(std::string_view bytes) {
  static const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
  std::uint32_t k[64];
  for (int i = 0; i < 64; ++i) {
    k[i] = static_cast<std::uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
  }
  std::string message(bytes);
  const std::uint64_t bitLength = static_cast<std::uint64_t>(bytes.size()) * 8;
  message.push_back(static_cast<char>(0x80));
  // A 55-byte input is at 56 after the marker and needs no zeros; one of 56 bytes is at 57 and
  // runs on to 120.
  while (message.size() % 64 != 56) {
    message.push_back('\0');
  }
  for (int i = 0; i < 8; ++i) {
    message.push_back(static_cast<char>((bitLength >> (8 * i)) & 0xFF));
  }
  std::uint32_t h[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
  for (std::size_t chunk = 0; chunk < message.size(); chunk += 64) {
    std::uint32_t m[16];
    for (int i = 0; i < 16; ++i) {
      const auto* p = reinterpret_cast<const unsigned char*>(message.data() + chunk + 4 * i);
      // The top byte is widened to unsigned first, as shifting it as an int could reach the sign
      // bit.
      m[i] = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
    for (int i = 0; i < 64; ++i) {
      std::uint32_t f = 0;
      int g = 0;
      if (i < 16) {
        f = (b & c) | (~b & d);
        g = i;
      } else if (i < 32) {
        f = (d & b) | (~d & c);
        g = (5 * i + 1) % 16;
      } else if (i < 48) {
        f = b ^ c ^ d;
        g = (3 * i + 5) % 16;
      } else {
        f = c ^ (b | ~d);
        g = (7 * i) % 16;
      }
      // Saved because d is overwritten next; a must still hold its old value when b is computed.
      const std::uint32_t next = d;
      d = c;
      c = b;
      b = b + rotateLeft(a + f + k[i] + m[g], kShift[i]);
      a = next;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (std::uint32_t word : h) {
    for (int i = 0; i < 4; ++i) {
      // Lowest byte first: 0x67452301 would print as 01234567.
      const unsigned byte = (word >> (8 * i)) & 0xFF;
      text.push_back(kHex[byte >> 4]);
      text.push_back(kHex[byte & 0xF]);
    }
  }
  return text;
}

}  // namespace mirovane::testing
