#include <gtest/gtest.h>

#include "fileid/fingerprint.h"
#include "tests/fileid/file_helpers.h"
#include "tests/fileid/reference_md5.h"
#include "tests/support/temp_dir.h"

namespace mirovane::fileid {
namespace {

using testing::patternBytes;
using testing::referenceMd5;

TEST(FingerprintGbk, GbkPathsAreConvertedAtTheEdge) {
  testing::TempDir dir;

  // "标签" in UTF-8 on disk; the caller hands its GBK bytes.
  const std::string utf8Name = "\xE6\xA0\x87\xE7\xAD\xBE";
  const std::string gbkName = "\xB1\xEA\xC7\xA9";
  const std::string bytes = patternBytes(3000, 5);
  ASSERT_TRUE(testing::writeFile(dir.file(utf8Name), bytes));
  ASSERT_TRUE(testing::writeFile(dir.file("plain"), bytes));
  EXPECT_EQ(computeFingerprintGbk(dir.file(gbkName)), referenceMd5(bytes));
  // Invalid GBK (a lead byte at the end) and an embedded NUL name nothing.
  EXPECT_EQ(computeFingerprintGbk(dir.file("\xB1")), "");
  EXPECT_EQ(computeFingerprintGbk(dir.file("plain") + std::string("\0x", 2)), "");
  EXPECT_EQ(computeFingerprintGbk(dir.file("plain")), referenceMd5(bytes));
}

}  // namespace
}  // namespace mirovane::fileid
