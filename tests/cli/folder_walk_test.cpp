// The folder walk that fingerprints files as it finds them, against the plain listing and the
// single-file fingerprint it must agree with.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/fingerprints.h"
#include "cli/repair.h"
#include "fileid/fingerprint.h"
#include "tests/support/temp_dir.h"

namespace mirovane::testing {
namespace {

namespace fs = std::filesystem;

std::string bytesOf(std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
  return bytes;
}

// A tree with every kind of entry the walk meets: nested folders, a folder of many files (more
// than one batch), files on both sides of the sample rule, an empty one, and symbolic links to
// a file and to a folder, which are neither followed nor listed.
void makeTree(const TempDir& dir) {
  fs::create_directories(dir.file("a/b/c"));
  fs::create_directories(dir.file("many"));
  fs::create_directories(dir.file("empty"));
  ASSERT_TRUE(writeFile(dir.file("top"), "top"));
  ASSERT_TRUE(writeFile(dir.file("a/zero"), ""));
  ASSERT_TRUE(writeFile(dir.file("a/b/below"), bytesOf(99999, 1)));
  ASSERT_TRUE(writeFile(dir.file("a/b/at"), bytesOf(100000, 2)));
  ASSERT_TRUE(writeFile(dir.file("a/b/c/above"), bytesOf(250000, 3)));
  ASSERT_TRUE(writeFile(dir.file("a/b/c/buffer"), bytesOf(100001, 4)));
  for (int i = 0; i < 150; ++i)
    ASSERT_TRUE(writeFile(dir.file("many/f" + std::to_string(i)), bytesOf(i * 37, i)));
  fs::create_symlink(dir.file("top"), dir.file("a/link-to-file"));
  fs::create_directory_symlink(dir.file("many"), dir.file("a/link-to-folder"));
}

TEST(FolderWalkTest, FindsWhatTheListingFindsWithTheSingleFileFingerprints) {
  TempDir dir;
  makeTree(dir);
  // The same folder twice and one inside another: each file still comes once.
  const std::vector<std::string> folders = {dir.path(), dir.file("a/b"), dir.path() + "/./many"};
  const std::vector<std::string> listed = cli::regularFilesUnder(folders);
  const cli::FolderWalk walk = cli::fingerprintFilesUnder(folders);
  ASSERT_EQ(walk.files.size(), listed.size());
  EXPECT_EQ(listed.size(), 156u);
  for (std::size_t i = 0; i < listed.size(); ++i) {
    EXPECT_EQ(walk.files[i].path, listed[i]);
    EXPECT_EQ(walk.files[i].fingerprint, fileid::computeFingerprint(listed[i])) << listed[i];
    EXPECT_FALSE(walk.files[i].fingerprint.empty()) << listed[i];
  }
  EXPECT_TRUE(walk.unreadableFolders.empty());
}

// Enough files that the workers' sorted runs are merged in several ranges at once, with names
// that sort across folder bounds ("d1/x" before "d1-x"... before "d10/x") and the same files
// reached twice.
TEST(FolderWalkTest, ManyFilesComeSortedByPathBytesAndOnceEach) {
  TempDir dir;
  const char* folders[] = {"d1", "d1-x", "d10", "d1/sub", "e"};
  for (const char* folder : folders)
    fs::create_directories(dir.file(folder));
  for (int i = 0; i < 9000; ++i) {
    const std::string name =
        std::string(folders[i % 5]) + "/" + (i % 3 == 0 ? "f" : "g.") + std::to_string(i * 7919);
    ASSERT_TRUE(writeFile(dir.file(name), std::to_string(i % 50)));
  }
  const std::vector<std::string> roots = {dir.path(), dir.file("d1"), dir.file("e")};
  const std::vector<std::string> listed = cli::regularFilesUnder(roots);
  ASSERT_EQ(listed.size(), 9000u);
  ASSERT_TRUE(std::is_sorted(listed.begin(), listed.end()));
  const cli::FolderWalk walk = cli::fingerprintFilesUnder(roots);
  ASSERT_EQ(walk.files.size(), listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    ASSERT_EQ(walk.files[i].path, listed[i]) << i;
    if (i % 13 == 0) {  // each path keeps its own file's fingerprint through the merge
      ASSERT_EQ(walk.files[i].fingerprint, fileid::computeFingerprint(listed[i])) << listed[i];
    }
  }
}

TEST(FolderWalkTest, FoldersThatCannotBeReadAreNamedAndTheRestIsWalked) {
  TempDir dir;
  makeTree(dir);
  const std::string none = dir.file("none");
  const cli::FolderWalk walk = cli::fingerprintFilesUnder({none, dir.file("a/b/c")});
  EXPECT_EQ(walk.unreadableFolders, std::vector<std::string>{none});
  ASSERT_EQ(walk.files.size(), 2u);
  EXPECT_EQ(walk.files[0].path, dir.file("a/b/c/above"));
  EXPECT_EQ(walk.files[1].path, dir.file("a/b/c/buffer"));

  // A folder without read permission (root reads it regardless).
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(dir.file("a/b").c_str(), 0), 0);
    const cli::FolderWalk shut = cli::fingerprintFilesUnder({dir.path()});
    ::chmod(dir.file("a/b").c_str(), 0755);
    EXPECT_EQ(shut.unreadableFolders, std::vector<std::string>{dir.file("a/b")});
    EXPECT_EQ(shut.files.size(), 152u);
  }
}

TEST(FolderWalkTest, UnreadableFileKeepsItsPlaceWithAnEmptyFingerprint) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "root reads every file";
  TempDir dir;
  makeTree(dir);
  ASSERT_EQ(::chmod(dir.file("a/zero").c_str(), 0), 0);
  const cli::FolderWalk walk = cli::fingerprintFilesUnder({dir.file("a")});
  ::chmod(dir.file("a/zero").c_str(), 0644);
  ASSERT_FALSE(walk.files.empty());
  EXPECT_EQ(walk.files.back().path, dir.file("a/zero"));
  EXPECT_EQ(walk.files.back().fingerprint, "");
}

}  // namespace
}  // namespace mirovane::testing
