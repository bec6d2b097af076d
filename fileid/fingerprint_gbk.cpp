#include <optional>

#include "fileid/fingerprint.h"
#include "text/gbk.h"

namespace mirovane::fileid {

std::string computeFingerprintGbk(std::string_view gbkPath) {
  // A NUL would end the path early and name another file.
  if (gbkPath.find('\0') != std::string_view::npos) {
    return {};
  }
  const std::optional<std::string> path = text::gbkToUtf8(gbkPath);
  return path ? computeFingerprint(*path) : std::string();
}

}  // namespace mirovane::fileid
