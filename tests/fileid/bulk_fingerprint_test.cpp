#include "fileid/bulk_fingerprint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>

#include "fileid/fingerprint.h"
#include "tests/fileid/file_helpers.h"
#include "tests/fileid/reference_md5.h"
#include "tests/support/temp_dir.h"

namespace mirovane::fileid {
namespace {

using testing::patternBytes;
using testing::referenceMd5;

class BulkFingerprintTest : public ::testing::Test {
 protected:
  testing::TempDir m_dir;
};

// Every size class of both rules and the boundaries between them and between digest windows:
// the read path and the pipelined mapped path must agree byte for byte, and with the rule.
TEST_F(BulkFingerprintTest, BothPathsAgreeOnEverySizeClass) {
  std::vector<std::size_t> sizes = {0,      1,      63,     64,     65,     100,    199,   200,
                                    201,    4095,   4096,   4097,   65535,  99998,  99999, 100000,
                                    100001, 100199, 100200, 204800, 204801, 1000000};
  std::mt19937 random(99);
  for (int i = 0; i < 20; ++i)
    sizes.push_back(random() % 100000);
  std::vector<std::string> paths;
  std::vector<std::string> expected;
  for (std::size_t size : sizes) {
    const std::string bytes = patternBytes(size, static_cast<unsigned>(size) * 3 + 1);
    paths.push_back(m_dir.file("f" + std::to_string(paths.size())));
    ASSERT_TRUE(testing::writeFile(paths.back(), bytes));
    expected.push_back(size < 100000
                           ? referenceMd5(bytes)
                           : referenceMd5(bytes.substr(0, 100) + bytes.substr(bytes.size() - 100)));
  }
  for (unsigned threads : {1u, 4u, 0u}) {
    SCOPED_TRACE(threads);
    const std::vector<std::string> bulk = fingerprintFiles(paths, threads);
    ASSERT_EQ(bulk.size(), paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(sizes[i]);
      EXPECT_EQ(bulk[i], expected[i]);
      EXPECT_EQ(bulk[i], computeFingerprint(paths[i]));
    }
  }
}

TEST_F(BulkFingerprintTest, UnreadablePathsGiveEmptyTextLikeTheSinglePath) {
  const std::string folder = m_dir.file("folder");
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  const std::string good = m_dir.file("good");
  ASSERT_TRUE(testing::writePatternFile(good, 500));
  const std::vector<std::string> paths = {m_dir.file("missing"), folder, good,
                                          std::string("bad\0name", 8)};
  const std::vector<std::string> bulk = fingerprintFiles(paths, 2);
  for (std::size_t i = 0; i < paths.size(); ++i)
    EXPECT_EQ(bulk[i], computeFingerprint(paths[i])) << i;
  EXPECT_EQ(bulk[0], "");
  EXPECT_EQ(bulk[1], "");
  EXPECT_EQ(bulk[2].size(), 32u);
  EXPECT_EQ(bulk[3], "");
}

TEST_F(BulkFingerprintTest, CancelStopsBeforeTheRestAndLeavesNoDescriptorOpen) {
  std::vector<std::string> paths;
  for (int i = 0; i < 50; ++i) {
    paths.push_back(m_dir.file("c" + std::to_string(i)));
    ASSERT_TRUE(testing::writePatternFile(paths.back(), 1000, static_cast<unsigned>(i)));
  }
  const int descriptors = testing::openDescriptorCount();
  BulkProgress progress;
  progress.cancel = true;
  const std::vector<std::string> cancelled = fingerprintFiles(paths, 3, &progress);
  EXPECT_EQ(progress.done.load(), 0u);
  for (const std::string& f : cancelled)
    EXPECT_EQ(f, "");
  BulkProgress counted;
  const std::vector<std::string> all = fingerprintFiles(paths, 3, &counted);
  EXPECT_EQ(counted.done.load(), paths.size());
  EXPECT_EQ(all[7], computeFingerprint(paths[7]));
  EXPECT_EQ(testing::openDescriptorCount(), descriptors);
}

}  // namespace
}  // namespace mirovane::fileid
