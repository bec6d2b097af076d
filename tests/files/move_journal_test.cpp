// The journal of pending moves on its own: what a start does with entries it finds.
#include "files/move_journal.h"

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/file_system_seams.h"
#include "tests/support/temp_dir.h"

namespace mirovane::files {
namespace {

using testing::entriesIn;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

using Fixes = std::vector<std::pair<std::string, std::string>>;

// Records a pending move in a child process that then ends, as a killed run leaves it.
bool recordInDeadRun(const std::string& folder, const PendingMove& move) {
  const pid_t child = ::fork();
  if (child == 0)
    ::_exit(MoveEntry::begin(folder, move) ? 0 : 1);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

class JournalTest : public ::testing::Test {
 protected:
  PendingMove move() const {
    return {m_dir.file("a"), m_dir.file("to/a"), m_dir.file("to/.a.part-1-0"), "rec-a", "rec-to-a"};
  }
  int recover(bool fixes = true) {
    return recoverPendingMoves(m_dir.file("data"),
                               [&](std::string_view wrong, std::string_view right) {
                                 m_fixes.emplace_back(wrong, right);
                                 return fixes;
                               });
  }
  void SetUp() override {
    std::filesystem::create_directories(m_dir.file("data"));
    std::filesystem::create_directories(m_dir.file("to"));
  }
  TempDir m_dir;
  Fixes m_fixes;
};

TEST_F(JournalTest, AnEntryStaysUntilItsRecordIsFixed) {
  ASSERT_TRUE(writeFile(m_dir.file("to/a"), "moved"));  // the rename had happened
  ASSERT_TRUE(recordInDeadRun(m_dir.file("data"), move()));
  EXPECT_EQ(recover(false), 0);
  EXPECT_EQ(entriesIn(m_dir.file("data")).size(), 1u);
  EXPECT_EQ(recover(true), 1);
  EXPECT_EQ(m_fixes, (Fixes{{"rec-a", "rec-to-a"}, {"rec-a", "rec-to-a"}}));
  EXPECT_TRUE(entriesIn(m_dir.file("data")).empty());
  EXPECT_EQ(readFile(m_dir.file("to/a")), "moved");
}

TEST_F(JournalTest, AFileAlreadyAtTheTargetThatIsNotOurCopyIsLeftAlone) {
  // Both places hold a file and no verified copy was placed: the target was there before.
  ASSERT_TRUE(writeFile(m_dir.file("a"), "mine"));
  ASSERT_TRUE(writeFile(m_dir.file("to/a"), "someone else's"));
  ASSERT_TRUE(writeFile(m_dir.file("to/.a.part-1-0"), "half a copy"));
  ASSERT_TRUE(recordInDeadRun(m_dir.file("data"), move()));
  EXPECT_EQ(recover(), 1);
  EXPECT_EQ(readFile(m_dir.file("a")), "mine");
  EXPECT_EQ(readFile(m_dir.file("to/a")), "someone else's");
  EXPECT_EQ(entriesIn(m_dir.file("to")), std::set<std::string>{"a"});
  EXPECT_EQ(m_fixes, (Fixes{{"rec-to-a", "rec-a"}}));
}

TEST_F(JournalTest, EntriesCutShortAndThoseOfLiveRunsAreNotActedOn) {
  ASSERT_TRUE(writeFile(m_dir.file("a"), "mine"));
  // Being written when its run was killed: nothing of that move had started.
  ASSERT_TRUE(writeFile(m_dir.file("data/.pending-move-999999999-0"), "mirovane move 1\n5\nab"));
  // This process is alive: its own entry is for it to finish.
  std::optional<MoveEntry> live = MoveEntry::begin(m_dir.file("data"), move());
  ASSERT_TRUE(live);
  EXPECT_EQ(recover(), 1);
  EXPECT_TRUE(m_fixes.empty());
  EXPECT_EQ(entriesIn(m_dir.file("data")).size(), 1u);
  live->finish();
  EXPECT_TRUE(entriesIn(m_dir.file("data")).empty());
  EXPECT_EQ(readFile(m_dir.file("a")), "mine");
}

}  // namespace
}  // namespace mirovane::files
