// mirovane-cli opens its tables by the window's rules: what is not a regular file is never
// opened (a FIFO never blocks a command), readers and writers name it alike in Chinese, and a
// database of another program is examined without a byte of it or its companions changed.
#include <unistd.h>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "tests/cli/cli_fixture.h"
#include "tests/support/file_system_seams.h"

namespace mirovane::testing {
namespace {

namespace fs = std::filesystem;

// Runs the tool under timeout(1): a command that blocks is killed and ends with 137, never
// hangs the suite.
CliRun runWithin(const CliFixture& fixture, const std::vector<std::string>& args) {
  std::vector<std::string> all = {"-s", "KILL", "10", MIROVANE_CLI, "--data", fixture.dataDir()};
  all.insert(all.end(), args.begin(), args.end());
  return runProgram(fixture.dir().path(), "timeout", all);
}

struct Blocker {
  const char* kind;
  const char* reason;  // what the message says the thing is
};

const Blocker kBlockers[] = {
    {"fifo", "不是普通文件"},
    {"socket", "不是普通文件"},
    {"folder", "不是普通文件"},
    {"device", "不是普通文件"},
    {"dangling link", "是无法到达目标的符号链接"},
};

class BlockedTable : public ::testing::TestWithParam<std::tuple<Blocker, const char*>> {
 protected:
  void place(const std::string& path) {
    fs::remove(path);
    ASSERT_TRUE(placeInTheWay(std::get<0>(GetParam()).kind, path,
                              m_fixture.dir().file("unmounted/filetag.edb"), &m_socket));
  }
  void TearDown() override {
    if (m_socket >= 0)
      ::close(m_socket);
  }
  CliFixture m_fixture;
  int m_socket = -1;
};

TEST_P(BlockedTable, ReadersAndWritersNameItAndNeverBlock) {
  const Blocker& blocker = std::get<0>(GetParam());
  const std::string table = m_fixture.dataDir() + "/" + std::get<1>(GetParam());
  m_fixture.writeTags({{0, "甲"}});  // so that tag gets as far as the tables
  place(table);
  const auto type = fs::symlink_status(table).type();
  const std::string file = m_fixture.makeFile("a.txt", "a");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"status"}, std::vector<std::string>{"tag", "-t", "甲", file}}) {
    SCOPED_TRACE(args.front());
    const CliRun run = runWithin(m_fixture, args);
    EXPECT_EQ(run.status, 2) << run.err;  // 137: killed, it blocked
    const std::string expected = "无法打开表文件 " + table + "：";
    ASSERT_EQ(run.err.rfind(expected, 0), 0u) << run.err;
    EXPECT_EQ(run.err.find(blocker.reason), expected.size()) << run.err;
    EXPECT_EQ(fs::symlink_status(table).type(), type);
  }
}

INSTANTIATE_TEST_SUITE_P(, BlockedTable,
                         ::testing::Combine(::testing::ValuesIn(kBlockers),
                                            ::testing::Values("taglist.edb", "filetag.edb")),
                         [](const auto& info) {
                           std::string name = std::string(std::get<0>(info.param).kind) + "_" +
                                              std::get<1>(info.param);
                           for (char& c : name) {
                             if (c == ' ' || c == '.')
                               c = '_';
                           }
                           return name;
                         });

// Another program's database whose commits are still only in its WAL, with the WAL's index
// (-shm) as that program left it: neither readers nor writers change a byte of the three.
TEST(ForeignTable, WithAPendingLogIsLeftByteForByte) {
  CliFixture fixture;
  fixture.writeTags({{0, "甲"}});
  const std::string original = fixture.dir().file("other.db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(original.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                         "CREATE TABLE t(x); INSERT INTO t VALUES('pending');",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  const std::string table = fixture.dataDir() + "/filetag.edb";
  fs::remove(table);
  // Copied while the connection is open: the WAL holds the only copy of the commits.
  for (const char* suffix : {"", "-wal", "-shm"})
    fs::copy_file(original + suffix, table + suffix);
  sqlite3_close(db);
  std::vector<std::string> before;
  for (const char* suffix : {"", "-wal", "-shm"})
    before.push_back(readFile(table + suffix));
  ASSERT_FALSE(before[1].empty());
  ASSERT_FALSE(before[2].empty());

  const std::string file = fixture.makeFile("a.txt", "a");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"status"}, std::vector<std::string>{"files", "甲"},
        std::vector<std::string>{"tag", "-t", "甲", file}}) {
    SCOPED_TRACE(args.front());
    const CliRun run = runWithin(fixture, args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("文件不是本程序的数据表，未作任何改动"), std::string::npos) << run.err;
    int k = 0;
    for (const char* suffix : {"", "-wal", "-shm"})
      EXPECT_EQ(readFile(table + suffix), before[k++]) << suffix;
  }
}

}  // namespace
}  // namespace mirovane::testing
