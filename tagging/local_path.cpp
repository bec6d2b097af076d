/*
 * Judges a stored path by its first byte alone, and an empty path fails.
 */
#include "tagging/local_path.h"

namespace mirovane::tagging {

bool isPathOfThisSystem(std::string_view gbkPath) {
  return !gbkPath.empty() && gbkPath.front() == '/';
}

}  // namespace mirovane::tagging
