/*
 * Checks that fingerprinting many files on worker threads gives the same text as fingerprinting
 * them one by one, and that results can be taken while the work goes on. Two ways in are tested: a
 * BulkFingerprinter that asks a callback for paths and is polled by index, and fingerprintFiles,
 * which takes a list of paths and returns a list in the same order. Cancelling is tried before the
 * start and part way through. Paths and expected texts are kept in parallel lists, so an index
 * means the same file everywhere.
 */
#include "fileid/bulk_fingerprint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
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
  // count files of assorted sizes, some of them sampled and one missing, with their expected
  // fingerprints.
  void makeFiles(std::size_t count) {
    // The size rule mixes both fingerprint rules: i = 0 gives 100000 bytes and i = 37 gives
    // 100037, both sampled, while i = 3 gives 23757 % 20000 = 3757 bytes, hashed whole.
    for (std::size_t i = 0; i < count; ++i) {
      m_paths.push_back(m_dir.file("m" + std::to_string(i)));
      if (i == count / 2)
        continue;  // missing: its fingerprint is ""
      const std::size_t size = i % 37 == 0 ? 100000 + i : (i * 7919) % 20000;
      ASSERT_TRUE(testing::writePatternFile(m_paths.back(), size, static_cast<unsigned>(i)));
    }
    // A second pass, so that the missing path gets an expected entry too and m_expected stays
    // index for index in step with m_paths.
    for (const std::string& path : m_paths)
      m_expected.push_back(computeFingerprint(path));
  }

  testing::TempDir m_dir;
  std::vector<std::string> m_paths;
  std::vector<std::string> m_expected;
};

// Length of one wait, not a limit on the test: a wait that runs out is simply repeated.
constexpr auto kSlice = std::chrono::milliseconds(1);

// The owner takes each result the moment it is ready, in list order, while the workers go on.
TEST_F(BulkFingerprintTest, ResultsAreTakenInOrderWhileTheWorkersGoOn) {
  makeFiles(300);
  const std::size_t n = m_paths.size();
  // The trailing () zeroes the counters. They are atomic because several workers call pathOf at
  // once.
  std::unique_ptr<std::atomic<int>[]> calls(new std::atomic<int>[n]());
  auto pathOf = [&](std::size_t i, std::string& path) {
    // Relaxed order is enough: the counts are read only after join().
    calls[i].fetch_add(1, std::memory_order_relaxed);
    path = m_paths[i];
  };
  BulkFingerprinter fingerprinter(n, pathOf, 4);
  ASSERT_EQ(fingerprinter.size(), n);
  for (std::size_t i = 0; i < n; ++i) {
    while (!fingerprinter.waitFor(i, kSlice)) {
    }
    ASSERT_TRUE(fingerprinter.ready(i));
    EXPECT_EQ(fingerprinter.result(i), m_expected[i]) << i;
  }
  fingerprinter.join();
  EXPECT_EQ(fingerprinter.doneCount(), n);
  // Reading the results one by one above must not have used them up; the whole list is still there
  // to take.
  EXPECT_EQ(fingerprinter.takeResults(), m_expected);
  // A path is asked for exactly once per file, the missing one included.
  for (std::size_t i = 0; i < n; ++i)
    EXPECT_EQ(calls[i].load(), 1) << i;
}

// Cancel after the first results: the files the workers hold are finished, no others start.
TEST_F(BulkFingerprintTest, CancelPartWayStartsNoFurtherFile) {
  makeFiles(200);
  const std::size_t n = m_paths.size();
  constexpr std::size_t kFirst = 50;
  constexpr unsigned kThreads = 3;
  // Workers taking a file past the first ones wait until the owner has cancelled.
  std::mutex mutex;
  // Declared before the fingerprinter and so destroyed after it: workers inside pathOf still use
  // the mutex, the condition and the flag.
  std::condition_variable released;
  bool cancelled = false;
  auto pathOf = [&](std::size_t i, std::string& path) {
    // Files 0 to 49 pass freely, so the owner can collect them. A worker that takes a later file
    // is held here and can take no other.
    if (i >= kFirst) {
      std::unique_lock lock(mutex);
      released.wait(lock, [&] { return cancelled; });
    }
    path = m_paths[i];
  };
  BulkFingerprinter fingerprinter(n, pathOf, kThreads);
  for (std::size_t i = 0; i < kFirst; ++i) {
    while (!fingerprinter.waitFor(i, kSlice)) {
    }
    EXPECT_EQ(fingerprinter.result(i), m_expected[i]) << i;
  }
  // Cancel comes before the release. The other way round, a freed worker could finish its file and
  // take another before it saw the cancel, and the bound on readyCount would no longer hold.
  fingerprinter.cancel();
  {
    std::lock_guard lock(mutex);
    // Set under the mutex, so that a worker between testing the flag and going to sleep cannot
    // miss the notification.
    cancelled = true;
  }
  released.notify_all();
  fingerprinter.join();

  std::size_t readyCount = 0;
  // Readiness is noted before takeResults(), to compare with the list afterwards.
  std::vector<bool> ready(n);
  for (std::size_t i = 0; i < n; ++i) {
    ready[i] = fingerprinter.ready(i);
    readyCount += ready[i] ? 1 : 0;
  }
  EXPECT_EQ(fingerprinter.doneCount(), readyCount);
  // At most 50 + 3 = 53: the first files, and one held file for each worker.
  EXPECT_LE(readyCount, kFirst + kThreads);
  EXPECT_FALSE(fingerprinter.waitFor(n - 1, kSlice));  // never started: never ready
  const std::vector<std::string> results = fingerprinter.takeResults();
  for (std::size_t i = 0; i < n; ++i) {
    SCOPED_TRACE(i);
    if (i < kFirst) {
      EXPECT_TRUE(ready[i]);
    }
    // A file that was never started still has its place in the list, as an empty text.
    EXPECT_EQ(results[i], ready[i] ? m_expected[i] : std::string());
  }
}

// Every size class of both rules and the boundaries between them and between digest windows:
// the read path and the pipelined mapped path must agree byte for byte, and with the rule.
TEST_F(BulkFingerprintTest, BothPathsAgreeOnEverySizeClass) {
  // 63 to 65 lie around the 64-byte MD5 block, 199 to 201 around the 200 bytes a sample holds, and
  // 99999 and 100000 on either side of the change from whole to sampled.
  std::vector<std::size_t> sizes = {0,      1,      63,     64,     65,     100,    199,   200,
                                    201,    4095,   4096,   4097,   65535,  99998,  99999, 100000,
                                    100001, 100199, 100200, 204800, 204801, 1000000};
  // A fixed seed gives the same sizes in every run, so a failure can be repeated.
  std::mt19937 random(99);
  for (int i = 0; i < 20; ++i)
    sizes.push_back(random() % 100000);
  std::vector<std::string> paths;
  std::vector<std::string> expected;
  for (std::size_t size : sizes) {
    const std::string bytes = patternBytes(size, static_cast<unsigned>(size) * 3 + 1);
    // Named by position, not by size, so a size drawn twice still gets a file of its own.
    paths.push_back(m_dir.file("f" + std::to_string(paths.size())));
    ASSERT_TRUE(testing::writeFile(paths.back(), bytes));
    // For 100000 bytes the sample is bytes 0 to 99 followed by bytes 99900 to 99999.
    expected.push_back(size < 100000
                           ? referenceMd5(bytes)
                           : referenceMd5(bytes.substr(0, 100) + bytes.substr(bytes.size() - 100)));
  }
  for (unsigned threads : {1u, 4u, 0u}) {
    SCOPED_TRACE(threads);
    const std::vector<std::string> bulk = fingerprintFiles(paths, threads);
    // Fatal on a mismatch, because the loop below indexes bulk by the positions in paths.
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
  // The explicit length 8 keeps the NUL inside the name; built from the bare literal, the string
  // would end at "bad".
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
  // Taken before both runs, so the comparison at the end covers the cancelled run as well as the
  // full one.
  const int descriptors = testing::openDescriptorCount();
  BulkProgress progress;
  progress.cancel = true;
  const std::vector<std::string> cancelled = fingerprintFiles(paths, 3, &progress);
  EXPECT_EQ(progress.done.load(), 0u);
  for (const std::string& f : cancelled)
    EXPECT_EQ(f, "");
  // A fresh object, since the cancel flag of the first one is still set.
  BulkProgress counted;
  const std::vector<std::string> all = fingerprintFiles(paths, 3, &counted);
  EXPECT_EQ(counted.done.load(), paths.size());
  EXPECT_EQ(all[7], computeFingerprint(paths[7]));
  EXPECT_EQ(testing::openDescriptorCount(), descriptors);
}

}  // namespace
}  // namespace mirovane::fileid
