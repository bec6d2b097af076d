// Path text helpers: joining a folder and a name, and the name and folder parts of a stored
// path. Paths use "/" only. No Qt (tagging/qt/paths.h adds the QString form). Pure functions;
// thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace mirovane::tagging {

// folder + "/" + name, without doubling the separator when folder already ends in "/".
std::string joinPath(std::string_view folder, std::string_view name);

// The text after the last "/"; empty when the path ends in "/"; the whole path when it holds
// no "/". "/" never occurs as the second byte of a GBK character, so a byte search is exact.
std::string_view fileNamePart(std::string_view path);

// The path up to and including its last "/"; empty when the path holds no "/".
std::string_view folderPart(std::string_view path);

}  // namespace mirovane::tagging
