// How the store compares the names of tables and fields, for every layer that matches a name
// as the store does. Pure functions; thread-safe.
#pragma once

#include <string_view>

namespace mirovane {

// Field and table names compare case-insensitively: ASCII letters fold, but only at character
// starts, so the second byte of a two-byte GBK character is compared exactly.
bool namesEqual(std::string_view a, std::string_view b);

}  // namespace mirovane
