// The word-at-a-time scans against a byte-by-byte reading.
#include "maintenance/ascii_run.h"

#include <algorithm>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace mirovane::maintenance {
namespace {

// Bytes that meet every case of a word: LFs side by side, next to 0x0B and 0x09 (one bit
// from LF), 0x8A (LF with the top bit), and bytes of 0x80 and above.
std::string randomText(std::mt19937& random, std::size_t size) {
  static const unsigned char kBytes[] = {'\n', '\n', '\n', 0x0B, 0x09, 0x8A, 0x00, 0xFF, 'a', 0x80};
  std::string s(size, '\0');
  for (char& c : s)
    c = static_cast<char>(kBytes[random() % sizeof kBytes]);
  return s;
}

TEST(AsciiRunTest, LineBreaksAreCountedAsOneByOneCountsThem) {
  std::mt19937 random(7);
  for (int round = 0; round < 3000; ++round) {
    const std::string text = randomText(random, random() % 70);
    const std::size_t from = text.empty() ? 0 : random() % text.size();
    const std::string_view part = std::string_view(text).substr(from);
    EXPECT_EQ(countLineBreaks(part),
              static_cast<std::size_t>(std::count(part.begin(), part.end(), '\n')))
        << "round " << round;
  }
  EXPECT_EQ(countLineBreaks(std::string(64, '\n')), 64u);
  EXPECT_EQ(countLineBreaks(std::string(64, 'x')), 0u);
}

TEST(AsciiRunTest, SkippingStopsAtOrBeforeTheFirstHighByte) {
  std::mt19937 random(11);
  for (int round = 0; round < 3000; ++round) {
    std::string text(random() % 40, 'a');
    const std::size_t high = text.empty() ? 0 : random() % (text.size() + 1);
    if (high < text.size())
      text[high] = static_cast<char>(0x80 + random() % 0x80);
    const std::size_t from = random() % (text.size() + 1);
    const std::size_t at = skipAscii(text, from);
    ASSERT_GE(at, from);
    ASSERT_LE(at, text.size());
    // Everything skipped is ASCII, and a high byte is never passed.
    for (std::size_t i = from; i < at; ++i)
      ASSERT_LT(static_cast<unsigned char>(text[i]), 0x80) << "round " << round;
  }
}

}  // namespace
}  // namespace mirovane::maintenance
