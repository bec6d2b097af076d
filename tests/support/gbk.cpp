/*
 * Unwraps the converters' optional results into plain strings, so tests can compare texts
 * directly; a missing GBK form is a non-fatal failure.
 */
#include "tests/support/gbk.h"

#include <optional>

#include <gtest/gtest.h>

#include "text/gbk.h"

namespace mirovane::testing {

std::string gbk(std::string_view utf8) {
  std::optional<std::string> bytes = text::utf8ToGbk(utf8);
  EXPECT_TRUE(bytes.has_value()) << "no GBK form: " << utf8;
  return bytes.value_or(std::string());
}

std::string utf8(std::string_view gbk) {
  return text::gbkToUtf8(gbk).value_or("<not GBK>");
}

}  // namespace mirovane::testing
