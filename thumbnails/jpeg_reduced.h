// Decoding a JPEG at reduced size: the JPEG library scales while it decodes (by n/8), so a
// thumbnail of a large photograph never holds the full picture. Stricter than a viewer: a file
// cut short is an error, not a picture padded with grey. Pure; thread-safe (each call on its
// own data).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mirovane::thumbnails {

enum class JpegResult {
  Decoded,
  NotJpeg,      // no JPEG start-of-image marker
  Unsupported,  // a JPEG this decoder cannot turn into RGB (e.g. CMYK): try another
  Corrupt,      // bad data, or the file ends before the picture does
  TooLarge,     // more source pixels than allowed, or more memory than the decode may take
};

struct ReducedJpeg {
  int width = 0;  // of the decoded picture
  int height = 0;
  int sourceWidth = 0;  // as the file states
  int sourceHeight = 0;
  // width * height pixels, four bytes each in blue, green, red, 0xFF order, rows top first.
  std::vector<std::uint8_t> pixels;
};

struct JpegLimits {
  // The decoded picture's longer side is at least this (unless the source is smaller), and as
  // small as the n/8 steps allow above it.
  int minEdge = 256;
  std::int64_t maxSourcePixels = 150'000'000;
  // Working memory of the decoder (a progressive file keeps all its coefficients).
  long maxDecoderBytes = 512L << 20;
};

JpegResult decodeJpegReduced(const std::uint8_t* data, std::size_t size, const JpegLimits& limits,
                             ReducedJpeg& out);

}  // namespace mirovane::thumbnails
