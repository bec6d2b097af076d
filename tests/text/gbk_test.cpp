/*
 * Checks conversion between UTF-8 and GBK, and searching and cutting of GBK text at character
 * boundaries. Tables of named rows feed loops, and SCOPED_TRACE adds the row's name to a failure
 * message. Conversions report refused input as an empty optional, searches report a miss as npos,
 * and cuts return a shorter prefix. GBK bytes are written as hex escapes while Chinese literals
 * stand for their UTF-8 bytes, so this source has to stay UTF-8.
 */
#include "text/gbk.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace mirovane::text {
namespace {

struct ConversionCase {
  const char* name;
  std::string utf8;
  // A hex escape swallows every hex digit after it, so a literal such as "\xD6\xD0" is closed
  // before a following letter a to f.
  std::string gbk;
};

// "标签" and "中文" are common two-byte characters; 0x80 is the euro sign.
const ConversionCase kRoundTrips[] = {
    {"ascii", "hash+path 123", "hash+path 123"},
    {"empty", "", ""},
    {"chinese", "标签", "\xB1\xEA\xC7\xA9"},
    {"mixed", "a中b文",
     "a\xD6\xD0"
     "b\xCE\xC4"},
    {"euro", "\xE2\x82\xAC", "\x80"},
    {"euro_between_letters", "x\xE2\x82\xACy", "x\x80y"},
    {"ideographic_space", "\xE3\x80\x80", "\xA1\xA1"},
};

// Each row is converted in both directions, so its mapping must be reversible. The empty row
// expects an optional holding an empty string, which differs from a refusal.
TEST(GbkConversion, BothWays) {
  for (const auto& c : kRoundTrips) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8ToGbk(c.utf8), std::optional<std::string>(c.gbk));
    EXPECT_EQ(gbkToUtf8(c.gbk), std::optional<std::string>(c.utf8));
  }
}

// These inputs are valid UTF-8 without a GBK form. U+0080 matters because passing its number
// through as byte 0x80 would turn it into the euro sign. The emoji row starts with plain text to
// show that no converted prefix is returned.
TEST(GbkConversion, CharactersGbkCannotHoldAreRefused) {
  const struct {
    const char* name;
    std::string utf8;
  } cases[] = {
      {"emoji", "tag\xF0\x9F\x98\x80"},
      {"replacement_char", "\xEF\xBF\xBD"},
      {"c1_control_u0080", "\xC2\x80"},
      {"hangul", "\xED\x95\x9C"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8ToGbk(c.utf8), std::nullopt);
  }
}

TEST(GbkConversion, InvalidInputIsRefused) {
  const struct {
    const char* name;
    std::string bytes;
  } utf8Cases[] = {
      {"lone_continuation", "a\x80"},
      {"truncated_sequence", "\xE4\xB8"},
      {"overlong_slash", "\xC0\xAF"},
      {"surrogate", "\xED\xA0\x80"},
  };
  for (const auto& c : utf8Cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8ToGbk(c.bytes), std::nullopt);
  }
  const struct {
    const char* name;
    std::string bytes;
  } gbkCases[] = {
      {"lead_at_end", "ab\xB1"},
      {"ff_byte", "\xFF"},
      {"bad_trail", "\x81\x20"},
      {"bad_trail_after_text", "ok\xB1\x7F"},
  };
  for (const auto& c : gbkCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(gbkToUtf8(c.bytes), std::nullopt);
  }
}

// Each refused call ends on half a character, and the next call must start afresh. A kept lead
// byte 0xB1 would pair with the next 0xB1 and leave 0xEA alone at the end.
TEST(GbkConversion, FailureLeavesNoStateForTheNextCall) {
  EXPECT_EQ(gbkToUtf8("\xB1"), std::nullopt);
  EXPECT_EQ(gbkToUtf8("\xB1\xEA"), std::optional<std::string>("标"));
  EXPECT_EQ(utf8ToGbk("\xE4\xB8"), std::nullopt);
  EXPECT_EQ(utf8ToGbk("中"), std::optional<std::string>("\xD6\xD0"));
}

TEST(GbkConversion, LongTextIsConvertedWhole) {
  std::string utf8;
  std::string gbk;
  // One round adds 7 bytes of UTF-8 and 5 of GBK, giving 35000 and 25000 bytes. The odd lengths
  // shift the characters against any power-of-two buffer boundary.
  for (int i = 0; i < 5000; ++i) {
    utf8 += "标签a";
    gbk +=
        "\xB1\xEA\xC7\xA9"
        "a";
  }
  EXPECT_EQ(utf8ToGbk(utf8), std::optional<std::string>(gbk));
  EXPECT_EQ(gbkToUtf8(gbk), std::optional<std::string>(utf8));
}

TEST(GbkConversion, ConcurrentCallersGetTheirOwnResults) {
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // Each thread counts in its own element of a vector that is never resized, so no lock is
    // needed. Even threads mix good and refused decodes while odd ones encode.
    threads.emplace_back([t, &failures] {
      for (int i = 0; i < 2000; ++i) {
        if (t % 2 == 0) {
          if (gbkToUtf8("\xD6\xD0"
                        "x") != std::optional<std::string>("中x"))
            ++failures[t];
          if (gbkToUtf8("\xD6") != std::nullopt)
            ++failures[t];
        } else if (utf8ToGbk("文y") != std::optional<std::string>("\xCE\xC4y")) {
          ++failures[t];
        }
      }
    });
  }
  for (auto& th : threads)
    th.join();
  for (int f : failures)
    EXPECT_EQ(f, 0);
}

struct FindCase {
  const char* name;
  std::string haystack;
  std::string needle;
  // A byte offset, not a character count: "a+" before the Chinese term gives 2.
  std::size_t expected;
};

constexpr std::size_t npos = std::string_view::npos;

// Only the start of a match has to lie on a character boundary; its end may split a character. In
// 0xD6 0x41 0x41 the walk goes from 0 to 2, so the second 0x41 is the hit. With an empty haystack
// there is no start to test, hence npos even for an empty needle.
const FindCase kFinds[] = {
    {"ascii_at_start", "abc+def+", "abc", 0},
    {"ascii_inside", "abc+def+", "def+", 4},
    {"absent", "abc+def+", "xyz", npos},
    // "\xB1\xEA\xC7\xA9" holds the bytes "\xEA\xC7" across its character boundary.
    {"across_char_boundary", "\xB1\xEA\xC7\xA9+", "\xEA\xC7", npos},
    // The second byte of 0xD6 0x41 is 'A': a one-byte term must not match it...
    {"ascii_on_second_byte", "\xD6\x41+", "A", npos},
    // ...but a later 'A' at a character start still counts.
    {"ascii_after_false_hit", "\xD6\x41+A+", "A", 3},
    {"true_hit_right_after_false_one", "\xD6\x41\x41", "A", 2},
    {"overlapping_double_byte_terms", "\xB1\xB1\xB1\xB1", "\xB1\xB1", 0},
    {"term_spanning_two_chars_at_start", "x\xB1\xEA\xC7\xA9", "\xB1\xEA\xC7", 1},
    {"chinese_term", "a+\xB1\xEA\xC7\xA9+", "\xB1\xEA\xC7\xA9", 2},
    {"needle_longer", "ab", "abc", npos},
    {"empty_needle", "abc", "", 0},
    {"empty_haystack_empty_needle", "", "", npos},
    {"empty_haystack", "", "a", npos},
    {"euro_takes_two_bytes_in_walk",
     "\x80"
     "ab",
     "a", npos},
    {"lead_at_end", "ab\xB1", "\xB1", 2},
};

TEST(FindAtCharStart, Cases) {
  for (const auto& c : kFinds) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(findAtCharStart(c.haystack, c.needle), c.expected);
    EXPECT_EQ(containsAtCharStart(c.haystack, c.needle), c.expected != npos);
  }
}

struct CutCase {
  const char* name;
  std::string text;
  // Counted in bytes, so a two-byte character uses up two.
  std::size_t width;
  std::string expected;
};

const CutCase kCuts[] = {
    {"shorter_unchanged", "abc", 20, "abc"},
    {"exact_width", "abcd", 4, "abcd"},
    {"ascii_cut", "abcdef", 4, "abcd"},
    {"backs_off_before_split_char", "abc\xB1\xEA", 4, "abc"},
    {"whole_chars_fit", "\xB1\xEA\xC7\xA9\xD6\xD0", 4, "\xB1\xEA\xC7\xA9"},
    {"odd_width_in_chinese", "\xB1\xEA\xC7\xA9\xD6\xD0", 5, "\xB1\xEA\xC7\xA9"},
    {"euro_is_one_byte", "\x80\x80\x80", 2, "\x80\x80"},
    {"zero_width", "abc", 0, ""},
    {"first_char_too_wide", "\xB1\xEA", 1, ""},
};

TEST(CutToWidth, Cases) {
  for (const auto& c : kCuts) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cutToWidth(c.text, c.width), c.expected);
  }
}

TEST(CutToWidth, TwentyFiveChineseBytesBecomeTwenty) {
  std::string text = "x";
  for (int i = 0; i < 12; ++i)
    text += "\xB1\xEA";  // 25 bytes: the 20-byte cut lands mid-char
  std::string_view cut = cutToWidth(text, 20);
  // The leading "x" puts each pair at an odd offset: 1 + 9 * 2 = 19 fits, while the tenth pair
  // would end at 21.
  EXPECT_EQ(cut.size(), 19u);
  EXPECT_EQ(cut, std::string_view(text).substr(0, 19));
  // Half a character at the end would make the conversion refuse the text.
  EXPECT_TRUE(gbkToUtf8(cut).has_value());
}

}  // namespace
}  // namespace mirovane::text
