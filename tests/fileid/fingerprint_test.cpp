/*
 * Checks computeFingerprint against an MD5 worked out separately: over the whole content below
 * 100000 bytes, and over the first and last 100 bytes from there up. Content comes from
 * patternBytes, so a byte read from the wrong offset changes the expected text. Further tests
 * cover inputs that must give an empty text, resources left open after many calls, and calls from
 * several threads at once. The tests share no files, as the fixture gives each its own directory
 * object.
 */
#include "fileid/fingerprint.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "fileid/mapped_file.h"
#include "tests/fileid/file_helpers.h"
#include "tests/fileid/reference_md5.h"
#include "tests/support/temp_dir.h"

namespace mirovane::fileid {
namespace {

using testing::patternBytes;
using testing::referenceMd5;

// What the fingerprint of these bytes must be, computed independently.
std::string expectedFingerprint(const std::string& bytes) {
  // 99999 bytes are hashed whole. For 100000 bytes the hash covers bytes 0 to 99 and 99900 to
  // 99999, 200 bytes in all.
  if (bytes.size() < 100000) {
    return referenceMd5(bytes);
  }
  return referenceMd5(bytes.substr(0, 100) + bytes.substr(bytes.size() - 100));
}

class FingerprintTest : public ::testing::Test {
 protected:
  testing::TempDir m_dir;
};

TEST_F(FingerprintTest, MatchesTheRuleForEverySize) {
  std::vector<std::size_t> sizes = {0,      1,      4095,   4096,   99999,
                                    100000, 204799, 204800, 204801, 3000000};
  // Fixed seed, so the extra sizes are the same in every run; they range up to 399999 and can fall
  // under either rule.
  std::mt19937 random(12345);
  for (int i = 0; i < 4; ++i) {
    sizes.push_back(random() % 400000);
  }
  for (std::size_t size : sizes) {
    SCOPED_TRACE(size);
    // The seed follows the size, so files of different sizes do not simply start with the same
    // bytes.
    const std::string bytes = patternBytes(size, static_cast<unsigned>(size) + 7);
    const std::string path = m_dir.file("f" + std::to_string(size));
    ASSERT_TRUE(testing::writeFile(path, bytes));
    const std::string fingerprint = computeFingerprint(path);
    EXPECT_EQ(fingerprint, expectedFingerprint(bytes));
    // Lower-case hex digits only; upper case would fail here.
    EXPECT_EQ(fingerprint.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(fingerprint.size(), 32u);
  }
}

TEST_F(FingerprintTest, SampleRuleStartsAtExactly100000Bytes) {
  const std::string bytes = patternBytes(100000, 9);
  const std::string path = m_dir.file("f");
  ASSERT_TRUE(testing::writeFile(path, bytes));
  EXPECT_EQ(computeFingerprint(path), referenceMd5(bytes.substr(0, 100) + bytes.substr(99900)));
  // Shows that the sample rule already applies at this size, and that the two rules really give
  // different texts for this content.
  EXPECT_NE(computeFingerprint(path), referenceMd5(bytes));
  // One byte shorter on the same path, and the whole content counts again.
  ASSERT_TRUE(testing::writeFile(path, bytes.substr(0, 99999)));
  EXPECT_EQ(computeFingerprint(path), referenceMd5(bytes.substr(0, 99999)));
}

TEST_F(FingerprintTest, LargeFilesWithEqualHeadAndTailShareAFingerprint) {
  const std::string head = patternBytes(100, 1);
  const std::string tail = patternBytes(100, 2);
  const std::string small = m_dir.file("small");
  const std::string sparse = m_dir.file("sparse");
  // 100 + 100000 + 100 = 100200 bytes, so this file is sampled too, though its size is nowhere
  // near that of the sparse one.
  ASSERT_TRUE(testing::writeFile(small, head + patternBytes(100000, 3) + tail));
  // A sparse file of 5 GB: its middle is holes, and nothing but head and tail is read.
  ASSERT_TRUE(testing::writeFile(sparse, head));
  // Growing the file with truncate leaves a hole after the head. The tail written below then
  // brings the size to exactly 5,000,000,000 bytes, which does not fit in 32 bits, so a cut-off
  // size or offset would pick the wrong tail.
  ASSERT_EQ(::truncate(sparse.c_str(), 5'000'000'000LL - 100), 0);
  {
    // Mode "r+b" keeps the content; "wb" would empty the file and lose the head.
    FILE* f = std::fopen(sparse.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(fseeko(f, 5'000'000'000LL - 100, SEEK_SET), 0);
    ASSERT_EQ(std::fwrite(tail.data(), 1, tail.size(), f), tail.size());
    ASSERT_EQ(std::fclose(f), 0);
  }
  const std::string expected = referenceMd5(head + tail);
  EXPECT_EQ(computeFingerprint(small), expected);
  EXPECT_EQ(computeFingerprint(sparse), expected);

  // Changing only the middle changes nothing; changing the last byte does.
  std::string bytes = testing::readFile(small);
  // Offset 150 lies past the 100 head bytes and far before the tail, which starts at 100100. XOR
  // with a nonzero value is sure to change the byte.
  bytes[150] ^= 0x55;
  ASSERT_TRUE(testing::writeFile(small, bytes));
  EXPECT_EQ(computeFingerprint(small), expected);
  bytes.back() ^= 0x55;
  ASSERT_TRUE(testing::writeFile(small, bytes));
  EXPECT_NE(computeFingerprint(small), expected);
}

TEST_F(FingerprintTest, ReadOnlyFileIsFingerprintedAndUnreadableOneIsNot) {
  const std::string bytes = patternBytes(150000, 4);
  const std::string path = m_dir.file("f");
  ASSERT_TRUE(testing::writeFile(path, bytes));
  // Without write permission the file can still be fingerprinted, so opening it must not ask for
  // write access.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  EXPECT_EQ(computeFingerprint(path), expectedFingerprint(bytes));
  if (::geteuid() != 0) {  // root reads anything
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    EXPECT_EQ(computeFingerprint(path), "");
  }
}

TEST_F(FingerprintTest, WhatCannotBeReadGivesTheEmptyTextAtOnce) {
  const std::string fifo = m_dir.file("fifo");
  // Opening a FIFO for reading normally blocks until a writer comes. None ever does here, so a
  // plain blocking open would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string socketPath = m_dir.file("sock");
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, to leave room for the closing NUL, which the zeroed address already holds.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::copy(socketPath.begin(), socketPath.end(), address.sun_path);
  // Binding is what creates the socket's entry in the directory.
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const std::string link = m_dir.file("dangling");
  ASSERT_EQ(::symlink(m_dir.file("nowhere").c_str(), link.c_str()), 0);

  // /dev/zero never comes to an end, so reading it until end of file would not return.
  for (const std::string& path :
       {fifo, socketPath, m_dir.path(), std::string("/dev/null"), std::string("/dev/zero"),
        m_dir.file("missing"), link, std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(computeFingerprint(path), "");
  }
  ::close(sock);
}

TEST_F(FingerprintTest, LeavesNoDescriptorViewOrThreadBehindOnAnyBranch) {
  const std::string small = m_dir.file("small");
  const std::string large = m_dir.file("large");
  const std::string empty = m_dir.file("empty");
  const std::string fifo = m_dir.file("fifo");
  ASSERT_TRUE(testing::writePatternFile(small, 5000));
  ASSERT_TRUE(testing::writePatternFile(large, 250000));
  ASSERT_TRUE(testing::writeFile(empty, ""));
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string paths[] = {small, large, empty, fifo, m_dir.file("missing")};
  computeFingerprint(small);  // first-use setup (handlers, tables) out of the way

  // The three counts are taken after the first call above, so one-time setup is not mistaken for a
  // leak.
  const int descriptors = testing::openDescriptorCount();
  const int views = mapped_file::liveViewCountForTesting();
  const int threads = testing::threadCount();
  // 1000 calls over five paths make 200 for each kind, so even one descriptor or view lost per
  // call on a single branch stands out clearly.
  for (int i = 0; i < 1000; ++i) {
    computeFingerprint(paths[i % 5]);
  }
  EXPECT_EQ(testing::openDescriptorCount(), descriptors);
  EXPECT_EQ(mapped_file::liveViewCountForTesting(), views);
  EXPECT_TRUE(testing::threadCountSettlesAt(threads));

  // Nothing holds the files: they can be renamed and deleted at once.
  std::filesystem::rename(large, large + ".moved");
  EXPECT_TRUE(std::filesystem::remove(large + ".moved"));
}

TEST_F(FingerprintTest, ManyThreadsFingerprintAtOnce) {
  std::vector<std::string> paths;
  std::vector<std::string> expected;
  for (int i = 0; i < 16; ++i) {
    // Sizes run from 0 to 225000 in steps of 15000: files 0 to 6 are hashed whole (up to 90000
    // bytes) and files 7 to 15 are sampled.
    const std::string bytes = patternBytes(static_cast<std::size_t>(i) * 15000, i);
    paths.push_back(m_dir.file("f" + std::to_string(i)));
    ASSERT_TRUE(testing::writeFile(paths.back(), bytes));
    expected.push_back(expectedFingerprint(bytes));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Threads start five files apart: thread 0 at file 0, thread 1 at file 5. In 20 rounds
        // each passes over all 16 files and repeats four, so the same file is often read by
        // several threads.
        const int i = (t * 5 + round) % 16;
        if (computeFingerprint(paths[i]) != expected[i]) {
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
