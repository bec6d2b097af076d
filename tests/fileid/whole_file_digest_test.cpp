#include "fileid/whole_file_digest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fileid/fault_injection.h"
#include "fileid/mapped_file.h"
#include "tests/fileid/file_helpers.h"
#include "tests/fileid/reference_md5.h"
#include "tests/support/temp_dir.h"

namespace mirovane::fileid {
namespace {

using testing::patternBytes;
using testing::referenceMd5;

class WholeFileDigestTest : public ::testing::Test {
 protected:
  void TearDown() override { faults::disarmAllForTesting(); }
  testing::TempDir m_dir;
};

TEST_F(WholeFileDigestTest, EqualsTheMd5OfTheWholeFileAtWindowBoundaries) {
  // 204800 is one window; the sizes around it hand over one or two windows.
  for (std::size_t size : {0u, 1u, 4095u, 4096u, 99999u, 100000u, 204799u, 204800u, 204801u,
                           409600u, 409601u, 1000000u}) {
    SCOPED_TRACE(size);
    const std::string path = m_dir.file("f" + std::to_string(size));
    ASSERT_TRUE(testing::writePatternFile(path, size, static_cast<unsigned>(size)));
    EXPECT_EQ(wholeFileDigest(path), referenceMd5(patternBytes(size, static_cast<unsigned>(size))));
  }
}

TEST_F(WholeFileDigestTest, DigestsFromTheObjectsPosition) {
  const std::string path = m_dir.file("f");
  ASSERT_TRUE(testing::writePatternFile(path, 300000));
  const ObjectHandle h = mapped_file::open(path, mapped_file::kReadOnly);
  ASSERT_NE(h, 0u);
  ASSERT_TRUE(mapped_file::seek(h, 1000));
  EXPECT_EQ(twoThreadDigest(h), referenceMd5(patternBytes(300000).substr(1000)));
  EXPECT_TRUE(mapped_file::atEnd(h));
  mapped_file::close(h);
}

TEST_F(WholeFileDigestTest, MissingFileGivesTheEmptyText) {
  EXPECT_EQ(wholeFileDigest(m_dir.file("missing")), "");
}

// Every injected failure must give the empty text, end both workers and leave no view mapped.
TEST_F(WholeFileDigestTest, InjectedFailuresGiveTheEmptyTextAndLeaveNothingBehind) {
  const std::string path = m_dir.file("f");
  ASSERT_TRUE(testing::writePatternFile(path, 1000000));  // five windows
  const struct {
    const char* name;
    faults::Point point;
    int nth;
  } cases[] = {
      {"first window", faults::Point::MapWindow, 1},
      {"third window", faults::Point::MapWindow, 3},
      {"last window", faults::Point::MapWindow, 5},
      {"ready event", faults::Point::CreateEvent, 1},
      {"done event", faults::Point::CreateEvent, 2},
      {"reader thread", faults::Point::StartThread, 1},
      {"digest thread", faults::Point::StartThread, 2},
  };
  // Worker threads are parked for reuse once started: count them after a first digest. A worker
  // left waiting would not be parked again, so the next digest would have to add threads.
  ASSERT_EQ(wholeFileDigest(path), referenceMd5(patternBytes(1000000)));
  const int threads = testing::threadCount();
  const int views = mapped_file::liveViewCountForTesting();
  const int descriptors = testing::openDescriptorCount();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    faults::armForTesting(c.point, c.nth);
    EXPECT_EQ(wholeFileDigest(path), "");
    faults::disarmAllForTesting();
    EXPECT_EQ(mapped_file::liveViewCountForTesting(), views);
    EXPECT_EQ(testing::openDescriptorCount(), descriptors);
    // The failure was the injected one: the same file digests fine now, on the same workers.
    EXPECT_EQ(wholeFileDigest(path), referenceMd5(patternBytes(1000000)));
    EXPECT_TRUE(testing::threadCountSettlesAt(threads));
  }
}

TEST_F(WholeFileDigestTest, FailedMappingLeavesTheObjectsWindowsToItsClose) {
  const std::string path = m_dir.file("f");
  ASSERT_TRUE(testing::writePatternFile(path, 1000000));
  const ObjectHandle h = mapped_file::open(path, mapped_file::kReadOnly);
  ASSERT_NE(h, 0u);
  const int views = mapped_file::liveViewCountForTesting();
  faults::armForTesting(faults::Point::MapWindow, 2);
  EXPECT_EQ(twoThreadDigest(h), "");
  EXPECT_LE(mapped_file::liveViewCountForTesting(),
            views + 1);  // at most the window not yet digested
  mapped_file::close(h);
  EXPECT_EQ(mapped_file::liveViewCountForTesting(), views);
}

TEST_F(WholeFileDigestTest, ManyConcurrentDigestsAreAllRight) {
  constexpr int kFiles = 12;
  std::vector<std::string> paths;
  std::vector<std::string> expected;
  for (int i = 0; i < kFiles; ++i) {
    const std::size_t size = 1000 + static_cast<std::size_t>(i) * 70001;
    paths.push_back(m_dir.file("f" + std::to_string(i)));
    ASSERT_TRUE(testing::writePatternFile(paths.back(), size, static_cast<unsigned>(i)));
    expected.push_back(referenceMd5(patternBytes(size, static_cast<unsigned>(i))));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 5; ++round) {
        const int i = (t + round * 3) % kFiles;
        if (wholeFileDigest(paths[i]) != expected[i]) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace mirovane::fileid
