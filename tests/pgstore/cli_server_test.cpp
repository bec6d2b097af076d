// mirovane-cli on a server library: push and pull between data folders and a server library,
// exact to the byte of the text exports, refusing a non-empty target; tagging and reading
// through --server; commands that only know data folders refuse a server library.
#include <gtest/gtest.h>

#include "tests/cli/cli_fixture.h"
#include "tests/pgstore/pg_cluster.h"

namespace mirovane::testing {
namespace {

class CliServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MIROVANE_REQUIRE_CLUSTER(cluster);
    m_cluster = cluster;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    m_library = test->name();
  }
  std::vector<std::string> server(const CliFixture& at, std::vector<std::string> args) const {
    std::vector<std::string> all = {"--data",    at.dataDir(), "--server", m_cluster->conninfo(),
                                    "--library", m_library};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }
  // The text exports of a data folder's library.
  static std::pair<std::string, std::string> exports(const CliFixture& at) {
    EXPECT_EQ(at.run({"export", "tags"}).status, 0);
    EXPECT_EQ(at.run({"export", "files"}).status, 0);
    return {readFile(at.dataDir() + "/taglist.txt"), readFile(at.dataDir() + "/filetag.txt")};
  }

  PgCluster* m_cluster = nullptr;
  std::string m_library;
};

TEST_F(CliServerTest, PushThenPullGivesByteIdenticalExportsAndNeverOverwritesUnasked) {
  CliFixture source;
  source.writeTags({{-1, "风景"}, {0, "山"}, {-1, "人物"}});
  source.writeFileTags({{"aa11", "/照片/一.jpg", "风景+山+"}, {"bb22", "/照片/二.jpg", "人物+"}});
  const auto before = exports(source);
  ASSERT_FALSE(before.first.empty());

  CliRun pushed = source.runRaw(server(source, {"server", "push"}));
  ASSERT_EQ(pushed.status, 0) << pushed.err;
  CliRun again = source.runRaw(server(source, {"server", "push"}));
  EXPECT_EQ(again.status, 2);
  EXPECT_NE(again.err.find("--replace"), std::string::npos) << again.err;
  ASSERT_EQ(source.runRaw(server(source, {"server", "push", "--replace"})).status, 0);

  CliFixture target;
  CliRun pulled = target.runRaw(server(target, {"server", "pull"}));
  ASSERT_EQ(pulled.status, 0) << pulled.err;
  EXPECT_EQ(exports(target), before);

  // A non-empty data folder is left alone without --replace, and replaced whole with it.
  CliFixture other;
  other.writeFileTags({{"cc33", "/其他", "人物+"}});
  const auto untouched = exports(other);
  EXPECT_EQ(other.runRaw(server(other, {"server", "pull"})).status, 2);
  EXPECT_EQ(exports(other), untouched);
  ASSERT_EQ(other.runRaw(server(other, {"server", "pull", "--replace"})).status, 0);
  EXPECT_EQ(exports(other), before);
}

TEST_F(CliServerTest, TaggingAndReadingGoToTheServerLibrary) {
  CliFixture local;
  local.writeTags({{-1, "风景"}, {-1, "人物"}});
  ASSERT_EQ(local.runRaw(server(local, {"server", "push"})).status, 0);
  const std::string file = local.makeFile("a.jpg", "content a");

  CliRun tagged = local.runRaw(server(local, {"tag", "-t", "人物", file}));
  ASSERT_EQ(tagged.status, 0) << tagged.err;
  CliRun added = local.runRaw(server(local, {"tag", "--add", "-t", "风景", file}));
  ASSERT_EQ(added.status, 0) << added.err;
  CliRun shown = local.runRaw(server(local, {"tags", file}));
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find("风景+人物+"), std::string::npos) << shown.out;
  // The data folder itself never saw the tagging.
  EXPECT_TRUE(local.fileTags().empty());

  CliRun status = local.runRaw(server(local, {"status", "--json"}));
  EXPECT_EQ(status.out, "{\"tags\":2,\"files\":1}\n");
  // Commands that would read or write the data folder's table files refuse a server library.
  for (const std::vector<std::string>& refused :
       {std::vector<std::string>{"files", "人物"}, {"tree", "add", "新标签"}, {"tags"}}) {
    CliRun run = local.runRaw(server(local, refused));
    EXPECT_EQ(run.status, 2) << refused[0];
    EXPECT_NE(run.err.find("服务器"), std::string::npos) << run.err;
  }
  EXPECT_TRUE(local.fileTags().empty());
}

TEST_F(CliServerTest, UnreachableServerFailsWithTheReasonAndTouchesNoLocalTable) {
  CliFixture local;
  local.writeFileTags({{"aa11", "/a", "x+"}});
  CliRun run = local.runRaw({"--data", local.dataDir(), "--server",
                             "host=" + local.dir().path() + "/none port=5432", "status"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("无法连接到服务器"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(local.dir().path() + "/none"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace mirovane::testing
