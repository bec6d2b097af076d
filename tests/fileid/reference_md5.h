// A plain MD5 (RFC 1321) written for the tests only, independent of the library the program
// digests with, so the two can check each other. Thread-safe (pure).
#pragma once

#include <string>
#include <string_view>

namespace mirovane::testing {

// 32 lowercase hex digits.
std::string referenceMd5(std::string_view bytes);

}  // namespace mirovane::testing
