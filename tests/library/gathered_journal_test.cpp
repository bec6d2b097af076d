// Changes of many pages, whose journals are gathered into large writes: killed while the table
// is being written, or failing because the journal cannot grow, they leave the table exactly as
// it was, and the next change works.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/file_tag_records.h"
#include "library/schema.h"
#include "library/startup.h"
#include "library/table_reading.h"
#include "tests/library/counting_vfs.h"
#include "tests/library/library_fixture.h"
#include "tests/support/file_size_limit.h"

namespace mirovane::testing {
namespace {

constexpr int kRecords = 12000;

struct Rec {
  std::string hash, path, tags;
  bool operator==(const Rec&) const = default;
};

// Every record's tags hold "old+", so a rename of it changes every page of the table; the first
// few records' start with "first+".
Rec recordOf(int i) {
  char hash[40];
  std::snprintf(hash, sizeof hash, "%032x", i * 2654435761u);
  return {hash, "/home/user/" + std::string(150, 'p') + std::to_string(i),
          std::string(i < 100 ? "first+" : "") + "t" + std::to_string(i % 97) + "+old+" +
              std::string(i % 50, 'x') + "+"};
}

std::vector<Rec> readAll(const std::string& path) {
  std::vector<Rec> out;
  StartupProblem problem;
  auto scan = openTableForReading(path, schema::fileTagTableFields(), &problem);
  EXPECT_TRUE(scan) << "table cannot be read";
  while (scan && scan->next())
    out.push_back(
        {std::string(scan->text(0)), std::string(scan->text(1)), std::string(scan->text(2))});
  return out;
}

file_tag_records::Rewrite renameOld(const std::string& path, const std::string& to) {
  return file_tag_records::rewriteTagStrings(
      path, "old+",
      [&](std::string_view before) -> std::optional<std::string> {
        const std::size_t at = before.find("+old+");
        if (at == std::string_view::npos)
          return std::nullopt;
        return std::string(before.substr(0, at + 1)) + to + "+" +
               std::string(before.substr(at + 5));
      },
      false);
}

// Exit status of work() run in a child process (0 when it returned true), or -signal.
int inChild(const std::function<bool()>& work) {
  const pid_t child = ::fork();
  if (child == 0)
    ::_exit(work() ? 0 : 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

class GatheredJournal : public StoreTest {
 protected:
  void SetUp() override {
    installCountingVfs();
    m_path = createAndOpen("filetag", fileTagFields());
    ASSERT_TRUE(m_store->beginBatch());
    for (int i = 0; i < kRecords; ++i) {
      const Rec r = recordOf(i);
      const FieldValue values[] = {r.hash, r.path, r.tags};
      ASSERT_TRUE(m_store->addRecord(values));
    }
    ASSERT_TRUE(m_store->commitBatch());
    m_store->closeAllTables();
    m_before = readAll(m_path);
    ASSERT_EQ(m_before.size(), static_cast<std::size_t>(kRecords));
  }

  std::string m_path;
  std::vector<Rec> m_before;
};

TEST_F(GatheredJournal, ARenameKilledWhileWritingTheTableLeavesItAsBefore) {
  struct stat st {};
  ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
  // From the first page written at the commit to the middle of the table's pages.
  const int pages = static_cast<int>(st.st_size / 16384);
  for (const int killAt : {1, pages / 4, pages / 2}) {
    SCOPED_TRACE("killed at table write " + std::to_string(killAt));
    const int status = inChild([&] {
      killAtDatabaseWrite(killAt);
      return renameOld(m_path, "new").ok();
    });
    ASSERT_EQ(status, -SIGKILL);
    ASSERT_TRUE(std::filesystem::exists(m_path + "-journal"));
    EXPECT_TRUE(readAll(m_path) == m_before);
  }
  // The table then takes the rename whole.
  const file_tag_records::Rewrite done = renameOld(m_path, "new");
  ASSERT_TRUE(done.ok()) << done.detail;
  EXPECT_EQ(done.changed, kRecords);
  const std::vector<Rec> after = readAll(m_path);
  ASSERT_EQ(after.size(), m_before.size());
  for (std::size_t i = 0; i < after.size(); ++i)
    EXPECT_EQ(after[i].tags.find("+new+"), m_before[i].tags.find("+old+")) << after[i].tags;
}

TEST_F(GatheredJournal, AJournalThatCannotGrowFailsTheRenameAndKeepsTheTable) {
  struct stat st {};
  ASSERT_EQ(::stat(m_path.c_str(), &st), 0);
  const int status = inChild([&] {
    {
      // No file may grow past half the table: the journal of every page cannot be written.
      const FileSizeLimit files(static_cast<rlim_t>(st.st_size) / 2);
      if (!files.active() || renameOld(m_path, "new").ok())
        return false;
    }
    // The next change, in the same process, works.
    const file_tag_records::Rewrite next = file_tag_records::rewriteTagStrings(
        m_path, "first+",
        [](std::string_view before) -> std::optional<std::string> {
          if (!before.starts_with("first+"))
            return std::nullopt;
          return "front+" + std::string(before.substr(6));
        },
        false);
    return next.ok() && next.changed == 100;
  });
  ASSERT_EQ(status, 0);
  const std::vector<Rec> after = readAll(m_path);
  ASSERT_EQ(after.size(), m_before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    std::string expected = m_before[i].tags;
    if (expected.starts_with("first+"))
      expected = "front+" + expected.substr(6);
    EXPECT_EQ(after[i].tags, expected);
  }
  EXPECT_FALSE(std::filesystem::exists(m_path + "-journal"));
}

}  // namespace
}  // namespace mirovane::testing
