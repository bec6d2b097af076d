// The file fingerprint: 32 lowercase hex digits of MD5 over a whole file below 100000 bytes,
// or over its first and last 100 bytes from 100000 bytes on; "" when the file cannot be read.
// Thread-safe: may be called from several threads at once.
#pragma once

#include <string>
#include <string_view>

namespace mirovane::fileid {

// path is a file-system (UTF-8) path.
std::string computeFingerprint(const std::string& path);
// path is GBK text as the tables hold it; "" when it does not convert.
std::string computeFingerprintGbk(std::string_view gbkPath);

}  // namespace mirovane::fileid
