// Paths at the tool's edge: file arguments made absolute as the window builds them and their
// GBK form for the tables. Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace mirovane::cli {

// The absolute, lexically normal form of a file-system path (relative to the working folder).
std::string absolutePath(const std::string& path);

// The GBK form of a UTF-8 path when it has one and it fits 路径.
std::optional<std::string> storablePath(std::string_view utf8Path);

// GBK text for output: its UTF-8 form, or, for bytes that are not valid GBK, the bytes with
// every byte of 0x80 and above replaced by U+FFFD.
std::string shownText(std::string_view gbk);

}  // namespace mirovane::cli
