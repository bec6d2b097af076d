// Fingerprint texts read as numbers, against a plain reading digit by digit, and the filter's
// promise: never "no" for a fingerprint it holds.
#include "cli/print_filter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace mirovane::testing {
namespace {

// The reading the fast one must agree with: one digit at a time.
std::optional<cli::Print> plainPrintOf(const std::string& text) {
  if (text.size() != 32)
    return std::nullopt;
  std::uint64_t half[2] = {0, 0};
  for (std::size_t k = 0; k < 32; ++k) {
    const char c = text[k];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else
      return std::nullopt;
    half[k / 16] = half[k / 16] << 4 | static_cast<std::uint64_t>(digit);
  }
  return cli::Print{half[0], half[1]};
}

TEST(PrintOf, ReadsLowercaseHexAndRefusesEverythingElse) {
  const std::string valid = "0123456789abcdef0f1e2d3c4b5a6978";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"digits_and_letters", valid},
      {"all_zero", std::string(32, '0')},
      {"all_f", std::string(32, 'f')},
      {"uppercase", "0123456789ABCDEF0f1e2d3c4b5a6978"},
      {"short", valid.substr(0, 31)},
      {"long", valid + "0"},
      {"empty", ""},
      // The bytes just outside each range, in each half and at each end of a word.
      {"slash", "/" + valid.substr(1)},
      {"colon", valid.substr(0, 7) + ":" + valid.substr(8)},
      {"backtick", valid.substr(0, 8) + "`" + valid.substr(9)},
      {"g", valid.substr(0, 15) + "g" + valid.substr(16)},
      {"high_byte", valid.substr(0, 16) + "\xE6" + valid.substr(17)},
      {"nul", valid.substr(0, 31) + std::string(1, '\0')},
      {"space", valid.substr(0, 24) + " " + valid.substr(25)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cli::printOf(c.text), plainPrintOf(c.text));
  }
  EXPECT_TRUE(cli::printOf(valid).has_value());
  EXPECT_FALSE(cli::printOf("0123456789ABCDEF0f1e2d3c4b5a6978").has_value());

  // Random texts, mostly valid, with one byte of any value put anywhere in some.
  std::mt19937 rng(5);
  const char digits[] = "0123456789abcdef";
  for (int round = 0; round < 20000; ++round) {
    std::string text(32, '0');
    for (char& ch : text)
      ch = digits[rng() % 16];
    if (round % 3 == 0)
      text[rng() % 32] = static_cast<char>(rng() % 256);
    ASSERT_EQ(cli::printOf(text), plainPrintOf(text)) << text;
  }
}

TEST(PrintFilter, NeverSaysNoForAPrintItHoldsAndRarelyMaybeForOthers) {
  std::mt19937_64 rng(11);
  cli::PrintFilter filter;
  std::vector<cli::Print> held;
  for (int i = 0; i < 50000; ++i)
    held.emplace_back(rng(), rng());
  // A third one at a time, a third in batches, a third packed as bytes.
  const std::size_t third = held.size() / 3;
  for (std::size_t i = 0; i < third; ++i)
    filter.add(held[i]);
  filter.addAll(std::span<const cli::Print>(held).subspan(third, third));
  std::string packed;
  for (std::size_t i = 2 * third; i < held.size(); ++i)
    cli::PrintFilter::pack(held[i], packed);
  filter.addPacked(packed);
  for (const cli::Print& print : held)
    ASSERT_TRUE(filter.mayHold(print));
  int maybes = 0;
  for (int i = 0; i < 200000; ++i)
    maybes += filter.mayHold({rng(), rng()}) ? 1 : 0;
  EXPECT_LT(maybes, 5);
}

}  // namespace
}  // namespace mirovane::testing
