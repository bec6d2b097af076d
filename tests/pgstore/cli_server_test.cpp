// mirovane-cli on a server library: push and pull between data folders and a server library,
// exact to the byte of the text exports, refusing a non-empty target; tagging and reading
// through --server; every reading command giving on a server library what it gives on the
// same library in a data folder; tree edits retrying on a tree another member just saved.
#include <gtest/gtest.h>

#include <thread>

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
  // Runs command on the data folder `local` and, through --server, from `other`: both runs
  // must say the same. Gives the data folder's run.
  CliRun expectSameRun(const CliFixture& local, const CliFixture& other,
                       const std::vector<std::string>& command) const {
    const CliRun onFolder = local.run(command);
    const CliRun onServer = other.runRaw(server(other, command));
    const std::string named = command[0] + (command.size() > 1 ? " " + command[1] : "");
    EXPECT_EQ(onServer.status, onFolder.status) << named << " " << onServer.err;
    EXPECT_EQ(onServer.out, onFolder.out) << named;
    EXPECT_EQ(onServer.err, onFolder.err) << named;
    return onFolder;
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
}

// Every command on the server library prints what it prints for the same library in a data
// folder: run on the folder, pushed, then run through --server from an empty data folder (so
// that nothing can come from local table files).
TEST_F(CliServerTest, CommandsGiveTheSameOutputAsForTheSameLocalLibrary) {
  CliFixture local;
  local.writeTags({{-1, "风景"}, {0, "山"}, {0, "海边"}, {-1, "人物"}, {-1, "c+d"}});
  const std::string a = local.makeFile("照片/a.jpg", "content a");
  const std::string b = local.makeFile("照片/b.jpg", "content b");
  const std::string twin = local.makeFile("照片/b 副本.jpg", "content b");
  const std::string gone = local.makeFile("照片/gone.jpg", "content gone");
  const std::string moved = local.makeFile("照片/moved.jpg", "content moved");
  local.makeFile("照片/untagged.jpg", "nobody tagged this");
  ASSERT_EQ(local.run({"tag", "-t", "风景", "-t", "山", a}).status, 0);
  ASSERT_EQ(local.run({"tag", "-t", "人物", "-t", "c+d", b, twin}).status, 0);
  ASSERT_EQ(local.run({"tag", "-t", "海边", gone, moved}).status, 0);
  ASSERT_EQ(std::remove(gone.c_str()), 0);
  const std::string movedTo = local.dir().path() + "/别处/moved.jpg";
  local.makeFile("别处/.keep", "");
  ASSERT_EQ(std::rename(moved.c_str(), movedTo.c_str()), 0);
  ASSERT_EQ(local.runRaw(server(local, {"server", "push"})).status, 0);

  const std::string photos = local.dir().path() + "/照片";
  const std::string elsewhere = local.dir().path() + "/别处";
  const std::vector<std::vector<std::string>> commands = {
      {"files", "人物"},
      {"files", "--json", "风景|人物"},
      {"files", "--exact", "--count", "c"},
      {"files", "--path", photos, "山"},
      {"tags"},
      {"tags", "--json"},
      {"tags", a, b},
      {"missing"},
      {"missing", "--json"},
      {"untagged", photos},
      {"dupes"},
      {"dupes", "--json", photos},
      {"repair", "-n", elsewhere},
      {"tree"},
      {"tree", "--json"},
      {"status"},
  };
  CliFixture empty;
  for (const auto& command : commands) {
    const CliRun onFolder = expectSameRun(local, empty, command);
    // Every command but dupes over the records (which share no content here) says something.
    if (command != std::vector<std::string>{"dupes"}) {
      EXPECT_FALSE(onFolder.out.empty() && onFolder.err.empty()) << command[0];
    }
  }
  // A repair writes through the store: the server library has the new path, the data folder
  // it was pushed from keeps the old one.
  const CliRun repaired = empty.runRaw(server(empty, {"repair", elsewhere}));
  ASSERT_EQ(repaired.status, 0) << repaired.err;
  const CliRun after = empty.runRaw(server(empty, {"missing"}));
  EXPECT_EQ(after.out.find("moved.jpg"), std::string::npos) << after.out;
  EXPECT_NE(local.run({"missing"}).out.find("moved.jpg"), std::string::npos);

  // info names the server library, never the folder's table files.
  const CliRun info = empty.runRaw(server(empty, {"info"}));
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("库 " + m_library), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("文件标签库：4条记录"), std::string::npos) << info.out;
  EXPECT_EQ(info.out.find(".edb"), std::string::npos) << info.out;
  EXPECT_EQ(info.out.find("password"), std::string::npos) << info.out;
}

// Each tree edit leaves the server library as it leaves the same library in a data folder:
// the same messages, the same tree and the same rewritten tag strings.
TEST_F(CliServerTest, TreeEditsChangeTheServerLibraryAsTheyChangeALocalOne) {
  const std::vector<std::vector<std::string>> edits = {
      {"tree", "add", "风景/海边/沙滩"},    {"tree", "rename", "-n", "山", "高山"},
      {"tree", "rename", "山", "高山"},     {"tree", "move", "高山", "/"},
      {"tree", "merge", "人物", "风景"},    {"tree", "delete", "海边"},
      {"tree", "rename", "不存在", "别的"}, {"tree", "add", "风景"},
  };
  CliFixture local;
  local.writeTags({{-1, "风景"}, {0, "山"}, {0, "海边"}, {-1, "人物"}});
  local.writeFileTags({{"aa11", "/a", "风景+山+"},
                       {"bb22", "/b", "人物+"},
                       {"cc33", "/c", "山+人物+"},
                       {"dd44", "/d", "山岭+"}});
  ASSERT_EQ(local.runRaw(server(local, {"server", "push"})).status, 0);
  CliFixture empty;
  for (const auto& edit : edits) {
    expectSameRun(local, empty, edit);
    expectSameRun(local, empty, {"tree"});
    expectSameRun(local, empty, {"files", "--json", "--count", "风景"});
  }
  CliFixture pulled;
  ASSERT_EQ(pulled.runRaw(server(pulled, {"server", "pull"})).status, 0);
  EXPECT_EQ(pulled.fileTags(), local.fileTags());
}

// Members adding tags at once: each save made on a tree another just changed is redone on the
// current tree, so every member's tag is kept and every command succeeds.
TEST_F(CliServerTest, TreeEditsRacingOtherMembersRetryAndKeepEveryChange) {
  CliFixture local;
  local.writeTags({{-1, "风景"}});
  ASSERT_EQ(local.runRaw(server(local, {"server", "push"})).status, 0);
  constexpr int kMembers = 6;
  std::vector<std::unique_ptr<TempDir>> scratch;
  for (int k = 0; k < kMembers; ++k)
    scratch.push_back(std::make_unique<TempDir>());
  std::vector<CliRun> runs(kMembers);
  std::vector<std::thread> members;
  for (int k = 0; k < kMembers; ++k) {
    members.emplace_back([&, k] {
      for (int round = 0; round < 3; ++round) {
        const std::string tag = "风景/成员" + std::to_string(k) + "之" + std::to_string(round);
        runs[k] = runCli(scratch[k]->path(), server(local, {"tree", "add", tag}));
        if (runs[k].status != 0)
          return;
      }
    });
  }
  for (auto& member : members)
    member.join();
  for (int k = 0; k < kMembers; ++k)
    EXPECT_EQ(runs[k].status, 0) << runs[k].err;
  const CliRun tree = local.runRaw(server(local, {"tree"}));
  for (int k = 0; k < kMembers; ++k) {
    for (int round = 0; round < 3; ++round) {
      const std::string tag = "  成员" + std::to_string(k) + "之" + std::to_string(round) + "\n";
      EXPECT_NE(tree.out.find(tag), std::string::npos) << tag << tree.out;
    }
  }
  EXPECT_EQ(tree.out.find("风景\n"), 0u) << tree.out;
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
