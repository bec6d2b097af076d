// A fast check that bytes are valid GBK, agreeing exactly with text::gbkToUtf8 but without
// converting: imports check millions of fields. Thread-safe (the lookup table is built once).
#pragma once

#include <string_view>

namespace mirovane::maintenance {

// True exactly when text::gbkToUtf8(bytes) succeeds.
bool isValidGbk(std::string_view bytes);
// The position of the first byte of the first character that is not GBK (a lead byte at the
// very end counts as one), or npos when isValidGbk(bytes).
std::size_t firstInvalidGbk(std::string_view bytes);

}  // namespace mirovane::maintenance
