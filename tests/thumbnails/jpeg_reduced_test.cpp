// Decoding JPEGs at reduced size: the scale chosen, the picture's colours, and files that are
// cut short, forged or too large, which must end in an error and never in a crash.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>

#include "thumbnails/jpeg_reduced.h"

namespace mirovane::thumbnails {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A width x height JPEG of one colour with a little texture, so the scan data has some length.
Bytes encodeJpeg(int width, int height, bool progressive, std::uint8_t r, std::uint8_t g,
                 std::uint8_t b) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr errors{};
  cinfo.err = jpeg_std_error(&errors);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = static_cast<JDIMENSION>(width);
  cinfo.image_height = static_cast<JDIMENSION>(height);
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 90, TRUE);
  if (progressive)
    jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
  while (cinfo.next_scanline < cinfo.image_height) {
    for (int x = 0; x < width; ++x) {
      const int grain = ((x * 7 + static_cast<int>(cinfo.next_scanline) * 13) % 9) - 4;
      auto at = [grain](std::uint8_t v) {
        return static_cast<std::uint8_t>(std::clamp(v + grain, 0, 255));
      };
      row[x * 3] = at(r);
      row[x * 3 + 1] = at(g);
      row[x * 3 + 2] = at(b);
    }
    JSAMPROW line = row.data();
    jpeg_write_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_compress(&cinfo);
  Bytes bytes(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return bytes;
}

JpegResult decode(const Bytes& bytes, ReducedJpeg& out, const JpegLimits& limits = {}) {
  return decodeJpegReduced(bytes.data(), bytes.size(), limits, out);
}

TEST(DecodeJpegReduced, ScalesByEighthsToTheSmallestSizeAboveTheEdge) {
  const struct {
    int width, height, outWidth, outHeight;
  } cases[] = {
      {2048, 1024, 256, 128},  // 1/8 reaches 256 exactly
      {2000, 1000, 500, 250},  // 1/8 gives 250: 2/8
      {600, 900, 225, 338},    // 3/8 for the longer side of 900, rounded up
      {100, 50, 100, 50},      // smaller than the edge: full size
  };
  for (const auto& c : cases) {
    ReducedJpeg out;
    ASSERT_EQ(decode(encodeJpeg(c.width, c.height, false, 200, 30, 60), out), JpegResult::Decoded)
        << c.width;
    EXPECT_EQ(out.sourceWidth, c.width);
    EXPECT_EQ(out.sourceHeight, c.height);
    EXPECT_EQ(out.width, c.outWidth) << c.width;
    EXPECT_EQ(out.height, c.outHeight) << c.width;
    ASSERT_EQ(out.pixels.size(), std::size_t(out.width) * out.height * 4);
    // Blue, green, red, 0xFF, within the loss of the encoding.
    const std::size_t mid = (std::size_t(out.height / 2) * out.width + out.width / 2) * 4;
    EXPECT_NEAR(out.pixels[mid], 60, 12);
    EXPECT_NEAR(out.pixels[mid + 1], 30, 12);
    EXPECT_NEAR(out.pixels[mid + 2], 200, 12);
    EXPECT_EQ(out.pixels[mid + 3], 0xFF);
  }
}

TEST(DecodeJpegReduced, ProgressiveFilesAndTrailingDataDecode) {
  ReducedJpeg out;
  EXPECT_EQ(decode(encodeJpeg(1024, 768, true, 10, 200, 10), out), JpegResult::Decoded);
  EXPECT_EQ(out.width, 256);
  // Data after the end of the picture (as phones append a video) is no harm.
  Bytes withTrailer = encodeJpeg(512, 512, false, 10, 10, 200);
  withTrailer.insert(withTrailer.end(), 5000, 0x42);
  EXPECT_EQ(decode(withTrailer, out), JpegResult::Decoded);
  EXPECT_EQ(out.width, 256);
}

TEST(DecodeJpegReduced, AFileCutShortIsCorruptWhereverItEnds) {
  for (bool progressive : {false, true}) {
    const Bytes whole = encodeJpeg(800, 600, progressive, 120, 120, 120);
    for (double keep : {0.001, 0.02, 0.3, 0.6, 0.95}) {
      const Bytes cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() * keep));
      ReducedJpeg out;
      EXPECT_EQ(decode(cut, out), JpegResult::Corrupt) << progressive << " " << keep;
      EXPECT_TRUE(out.pixels.empty());
    }
  }
}

TEST(DecodeJpegReduced, RefusesWhatIsNoJpegOrTooLarge) {
  ReducedJpeg out;
  EXPECT_EQ(decode(Bytes{}, out), JpegResult::NotJpeg);
  EXPECT_EQ(decode(Bytes{'G', 'I', 'F', '8', '9', 'a'}, out), JpegResult::NotJpeg);
  EXPECT_EQ(decode(Bytes{0xFF, 0xD8, 0xFF, 0x00, 0x01, 0x02}, out), JpegResult::Corrupt);

  const Bytes big = encodeJpeg(1600, 1200, true, 1, 2, 3);
  JpegLimits fewPixels;
  fewPixels.maxSourcePixels = 1600 * 1200 - 1;
  EXPECT_EQ(decode(big, out, fewPixels), JpegResult::TooLarge);
  EXPECT_EQ(out.sourceWidth, 1600);
  // A progressive file keeps every coefficient while it decodes: bounded memory refuses it.
  JpegLimits littleMemory;
  littleMemory.maxDecoderBytes = 1 << 20;
  EXPECT_EQ(decode(big, out, littleMemory), JpegResult::TooLarge);
  EXPECT_TRUE(out.pixels.empty());
}

TEST(DecodeJpegReduced, AForgedHeaderClaimingAHugePictureIsRefusedBeforeDecoding) {
  Bytes forged = encodeJpeg(64, 64, false, 9, 9, 9);
  // The start-of-frame marker carries height and width as 16-bit numbers: 60000 x 60000.
  bool patched = false;
  for (std::size_t i = 0; i + 8 < forged.size() && !patched; ++i) {
    if (forged[i] == 0xFF && forged[i + 1] == 0xC0) {
      forged[i + 5] = forged[i + 7] = 0xEA;
      forged[i + 6] = forged[i + 8] = 0x60;
      patched = true;
    }
  }
  ASSERT_TRUE(patched);
  ReducedJpeg out;
  EXPECT_EQ(decode(forged, out), JpegResult::TooLarge);
  EXPECT_EQ(out.sourceWidth, 60000);
}

// Damaged files of every kind: whatever the verdict, the decoder returns, and a picture it
// returns has the size it states.
TEST(DecodeJpegReduced, RandomDamageNeverCrashes) {
  const Bytes whole = encodeJpeg(300, 200, false, 50, 100, 150);
  std::mt19937 random(20261225);
  for (int round = 0; round < 300; ++round) {
    Bytes damaged = whole;
    const int flips = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < flips; ++i)
      damaged[random() % damaged.size()] = static_cast<std::uint8_t>(random());
    ReducedJpeg out;
    if (decode(damaged, out) == JpegResult::Decoded)
      EXPECT_EQ(out.pixels.size(), std::size_t(out.width) * out.height * 4);
    else
      EXPECT_TRUE(out.pixels.empty());
  }
}

}  // namespace
}  // namespace mirovane::thumbnails
