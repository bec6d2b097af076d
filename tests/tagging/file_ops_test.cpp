#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "tagging/file_ops.h"
#include "tests/support/cross_device_ops.h"
#include "tests/support/temp_dir.h"

namespace mirovane::tagging {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Counts direct entries only, so a subfolder adds one whatever it holds. A missing folder throws
// instead of giving 0.
size_t entriesIn(const std::string& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir))
    ++n;
  return n;
}

TEST(FileOps, CopyReplacesAnExistingFileAndKeepsTheMode) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("a"), "new content"));
  ASSERT_EQ(::chmod(dir.file("a").c_str(), 0640), 0);
  // 19 bytes against the 11 being copied: overwriting in place without truncating would leave an
  // 8-byte tail.
  ASSERT_TRUE(writeFile(dir.file("b"), "old, longer content"));
  ASSERT_TRUE(defaultFileOps().copyFile(dir.file("a"), dir.file("b")));
  EXPECT_EQ(readFile(dir.file("b")), "new content");
  EXPECT_EQ(readFile(dir.file("a")), "new content");
  struct stat st;
  ASSERT_EQ(::stat(dir.file("b").c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(entriesIn(dir.path()), 2u);  // no temporary file left behind
}

TEST(FileOps, FailedCopyLeavesNothingBehind) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("b"), "kept"));
  EXPECT_FALSE(defaultFileOps().copyFile(dir.file("missing"), dir.file("b")));
  EXPECT_FALSE(defaultFileOps().copyFile(dir.path(), dir.file("c")));  // a folder is no file
  EXPECT_EQ(readFile(dir.file("b")), "kept");
  EXPECT_EQ(entriesIn(dir.path()), 1u);
}

struct MoveCase {
  const char* name;
  bool crossDevice;
};

class FileOpsMove : public ::testing::TestWithParam<MoveCase> {
 protected:
  // Picks by the current parameter, so it works only inside TEST_P bodies. m_cross belongs to the
  // fixture and is new for each test.
  FileOps& ops() { return GetParam().crossDevice ? m_cross : defaultFileOps(); }
  mirovane::testing::CrossDeviceOps m_cross;
};

TEST_P(FileOpsMove, MovesAndRemovesTheSource) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("to"));
  // Large enough that copying through a 64 KiB buffer, for example, would take five reads.
  const std::string content(300000, 'x');
  ASSERT_TRUE(writeFile(dir.file("a"), content));
  ASSERT_TRUE(ops().moveFile(dir.file("a"), dir.file("to/a")));
  EXPECT_FALSE(ops().exists(dir.file("a")));
  EXPECT_EQ(readFile(dir.file("to/a")), content);
  EXPECT_EQ(entriesIn(dir.file("to")), 1u);
}

TEST_P(FileOpsMove, NeverReplacesAnExistingFile) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("a"), "moving"));
  ASSERT_TRUE(writeFile(dir.file("b"), "already there"));
  EXPECT_FALSE(ops().moveFile(dir.file("a"), dir.file("b")));
  EXPECT_EQ(readFile(dir.file("a")), "moving");
  EXPECT_EQ(readFile(dir.file("b")), "already there");
  EXPECT_EQ(entriesIn(dir.path()), 2u);
}

TEST_P(FileOpsMove, MissingSourceFails) {
  TempDir dir;
  EXPECT_FALSE(ops().moveFile(dir.file("missing"), dir.file("b")));
  EXPECT_FALSE(ops().exists(dir.file("b")));
}

// The prefix is empty, so the case name alone ends the test name, as in
// FileOpsMove.MissingSourceFails/SameFileSystem. Names must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(, FileOpsMove,
                         ::testing::Values(MoveCase{"SameFileSystem", false},
                                           MoveCase{"AcrossFileSystems", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileOps, ExistenceTests) {
  TempDir dir;
  ASSERT_TRUE(writeFile(dir.file("a"), "x"));
  std::filesystem::create_hard_link(dir.file("a"), dir.file("link"));
  FileOps& ops = defaultFileOps();
  EXPECT_TRUE(ops.exists(dir.file("a")));
  EXPECT_TRUE(ops.exists(dir.path()));
  EXPECT_FALSE(ops.exists(dir.file("none")));
  EXPECT_TRUE(ops.isDirectory(dir.path()));
  EXPECT_FALSE(ops.isDirectory(dir.file("a")));
  // Another spelling of one path, then a second name for one inode: comparing path strings would
  // fail both.
  EXPECT_TRUE(ops.sameFile(dir.file("a"), dir.path() + "/./a"));
  EXPECT_TRUE(ops.sameFile(dir.file("a"), dir.file("link")));
  EXPECT_FALSE(ops.sameFile(dir.file("a"), dir.file("none")));
}

}  // namespace
}  // namespace mirovane::tagging
