// Telling whether a stored path can name a file on this system. A library brought from another
// system keeps its paths as they were stored there (D:\照片\a.jpg, \\server\share\a.jpg) until
// they are re-pointed; such a path names nothing here. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace mirovane::tagging {

// True when the stored (GBK) path is absolute from this system's root "/". Every path this
// program stores is; a drive letter, a "\" share or a relative path is not.
bool isPathOfThisSystem(std::string_view gbkPath);

// What the result list says instead of a bare failure for a path that is not of this system.
inline constexpr const char* kNotPathOfThisSystem = "该路径不是本机路径，请先修复路径";

}  // namespace mirovane::tagging
