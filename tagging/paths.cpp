/*
 * Joins and splits paths as plain bytes, without touching the disk. The two part functions cut at
 * the same slash: "/a/b.jpg" gives "/a/" and "b.jpg". Their results are views into the caller's
 * text and must not outlive it.
 */
#include "tagging/paths.h"

namespace mirovane::tagging {

std::string joinPath(std::string_view folder, std::string_view name) {
  std::string out(folder);
  // An empty folder also gets the slash, so "" and "a" give "/a".
  if (out.empty() || out.back() != '/')
    out += '/';
  out += name;
  return out;
}

std::string_view fileNamePart(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos)
    return path;
  return path.substr(slash + 1);
}

std::string_view folderPart(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos)
    return {};
  return path.substr(0, slash + 1);
}

}  // namespace mirovane::tagging
