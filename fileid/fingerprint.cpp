#include "fileid/fingerprint.h"

#include <sys/stat.h>

#include <optional>

#include "fileid/mapped_file.h"
#include "fileid/md5_digest.h"
#include "fileid/whole_file_digest.h"
#include "text/gbk.h"

namespace mirovane::fileid {

namespace {

// Files this large or larger are known by their head and tail only.
constexpr std::int64_t kSampleThreshold = 100000;
constexpr std::int32_t kSampleBytes = 100;

}  // namespace

std::string computeFingerprint(const std::string& path) {
  // A NUL would end the path early and name another file.
  if (path.find('\0') != std::string::npos) {
    return {};
  }
  // The size comes from the metadata, not from an extra open: an unreadable file fails at the
  // open below either way. Only regular files have a content to recognise.
  std::int64_t size = 0;
  struct stat status {};
  if (::stat(path.c_str(), &status) == 0) {
    if (!S_ISREG(status.st_mode)) {
      return {};
    }
    size = status.st_size;
  }
  if (size < kSampleThreshold) {
    return wholeFileDigest(path);
  }

  const ObjectHandle object = mapped_file::open(path, mapped_file::kReadOnly);
  if (object == 0) {
    return {};
  }
  mapped_file::seek(object, 0, mapped_file::kFromStart);
  std::string sample = mapped_file::read(object, kSampleBytes);
  mapped_file::seek(object, -kSampleBytes, mapped_file::kFromEnd);
  sample += mapped_file::read(object, kSampleBytes);
  mapped_file::close(object);

  Md5Digest digest;
  digest.begin();
  digest.addBytes(sample);
  digest.finish();
  return digest.resultText();
}

std::string computeFingerprintGbk(std::string_view gbkPath) {
  const std::optional<std::string> path = text::gbkToUtf8(gbkPath);
  return path ? computeFingerprint(*path) : std::string();
}

}  // namespace mirovane::fileid
