#include "maintenance/gbk_check.h"

#include <random>
#include <string>

#include <gtest/gtest.h>

#include "text/gbk.h"

namespace mirovane::maintenance {
namespace {

TEST(GbkCheckTest, KnownTexts) {
  struct Case {
    const char* name;
    std::string bytes;
    bool valid;
  } cases[] = {
      {"empty", "", true},
      {"ascii with controls", std::string("a,\"\r\n\0b", 7), true},
      {"chinese", "\xd6\xd0\xce\xc4", true},
      {"lone lead byte at the end", "ab\xd6", false},
      {"lead byte before a comma", "\xd6,", false},
      {"byte ff", "\xff", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isValidGbk(c.bytes), c.valid);
  }
}

// The check stands in for the converter, so it must agree with it on any bytes; the draw
// favours bytes near the edges of the lead and trail ranges.
TEST(GbkCheckTest, AgreesWithTheConverterOnRandomBytes) {
  const unsigned char edges[] = {0x00, 0x20, 0x3f, 0x40, 0x7e, 0x7f, 0x80, 0x81,
                                 0xa0, 0xa1, 0xa9, 0xaa, 0xd7, 0xf7, 0xfe, 0xff};
  std::mt19937 rng(12345);
  for (int i = 0; i < 200000; ++i) {
    std::string s;
    const int length = static_cast<int>(rng() % 6);
    for (int k = 0; k < length; ++k) {
      unsigned r = rng();
      s.push_back(static_cast<char>(r % 3 == 0 ? edges[(r >> 8) % std::size(edges)] : r >> 16));
    }
    ASSERT_EQ(isValidGbk(s), text::gbkToUtf8(s).has_value()) << ::testing::PrintToString(s);
  }
}

}  // namespace
}  // namespace mirovane::maintenance
