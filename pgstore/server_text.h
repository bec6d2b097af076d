// The readable form of a stored GBK text on the server: UTF-8, with U+FFFD for any byte
// sequence that is not GBK (the exact bytes are stored beside it). Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace mirovane::pgstore {

std::string readableText(std::string_view gbk);

}  // namespace mirovane::pgstore
