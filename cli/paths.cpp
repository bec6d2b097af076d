/*
 * Makes file arguments absolute and converts text between the command line's UTF-8 and the tables'
 * GBK.
 */
#include "cli/paths.h"

#include <filesystem>

#include "tagging/file_ops.h"
#include "text/gbk.h"

namespace mirovane::cli {

std::string absolutePath(const std::string& path) {
  std::error_code ec;
  std::filesystem::path full = std::filesystem::absolute(path, ec);
  // The path comes back unchanged, perhaps still relative.
  if (ec)
    return path;
  // Works on the text alone: the file need not exist and links are not resolved. /a/b/../c/
  // becomes /a/c/ here and /a/c after the loop.
  std::string normal = full.lexically_normal().string();
  // "dir/" normalises to "dir/"; a file path never ends in "/" in the table.
  while (normal.size() > 1 && normal.back() == '/')
    normal.pop_back();
  return normal;
}

std::optional<std::string> storablePath(std::string_view utf8Path) {
  std::optional<std::string> gbk = text::utf8ToGbk(utf8Path);
  if (!gbk || !tagging::fitsPathField(*gbk))
    return std::nullopt;
  return gbk;
}

std::string shownText(std::string_view gbk) {
  if (std::optional<std::string> utf8 = text::gbkToUtf8(gbk))
    return *utf8;
  std::string out;
  for (char c : gbk) {
    if (static_cast<unsigned char>(c) < 0x80)
      out += c;
    else
      out += "\xEF\xBF\xBD";
  }
  return out;
}

}  // namespace mirovane::cli
