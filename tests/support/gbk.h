// GBK test text: the tables hold GBK bytes, tests write their texts as UTF-8 literals.
// Thread-safe: no shared state.
#pragma once

#include <string>
#include <string_view>

namespace mirovane::testing {

// UTF-8 -> GBK bytes. Fails the running test (and gives "") when the text has no GBK form.
std::string gbk(std::string_view utf8);

// GBK bytes -> UTF-8, for comparing and printing; "<not GBK>" when the bytes are not GBK.
std::string utf8(std::string_view gbk);

}  // namespace mirovane::testing
