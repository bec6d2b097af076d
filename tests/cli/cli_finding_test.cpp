// mirovane-cli finding files and records, and its global options, as processes: repair's
// choice among several candidates, repair by hand and forgetting the lost, duplicates, the
// narrowed search, the overviews and where the data folder comes from.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/cli/cli_fixture.h"

namespace mirovane::testing {
namespace {

namespace fs = std::filesystem;

class CliFindingTest : public ::testing::Test {
 protected:
  // 海 is contained in 海边, so a search or count that confuses part of a tag with the whole tag
  // gives a different result below.
  void SetUp() override { fixture.writeTags({{-1, "海"}, {-1, "海边"}, {-1, "c"}}); }
  CliFixture fixture;
};

TEST_F(CliFindingTest, RepairTakesTheCandidateNearestTheOldPathOrNoneOnATie) {
  const std::string root = fixture.dir().path();
  // Record paths where the files were; the files now lie elsewhere, some in several copies.
  const std::string near = fixture.makeFile("photos/2024/trip/a.jpg", "A");  // name and trip/
  fixture.makeFile("photos/2024/a.jpg", "A");       // the name only, and photos/2024/
  fixture.makeFile("photos/2024/a-copy.jpg", "A");  // photos/2024/ only
  fixture.makeFile("backup/trip/a.jpg", "A");       // name and trip/, the root only
  // Against the recorded z/b.jpg both copies share the root and the file name and nothing else, so
  // neither is nearer.
  const std::string tie1 = fixture.makeFile("x/b.jpg", "B");
  const std::string tie2 = fixture.makeFile("y/b.jpg", "B");
  // Same content and same folder as the expected winner but another file name, so sharing the
  // folder must not be enough to win or to cause a tie.
  const std::string moved = fixture.makeFile("photos/2024/trip/a.jpg.moved", "A");
  // Fingerprints are taken from the files, so the files must exist before the records are written.
  fixture.writeFileTags({{fingerprintOf(near), root + "/photos/old/trip/a.jpg", "c+"},
                         {fingerprintOf(tie1), root + "/z/b.jpg", "c+"}});
  (void)moved;
  CliRun run = fixture.run({"repair", root});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lines(run.out), std::vector<std::string>{root + "/photos/old/trip/a.jpg -> " + root +
                                                     "/photos/2024/trip/a.jpg"});
  // The passed-over copies are named as well as the tied ones, so a user can check the choice.
  for (const std::string& named :
       {root + "/backup/trip/a.jpg", root + "/photos/2024/a.jpg", tie1, tie2})
    EXPECT_NE(run.err.find(named), std::string::npos) << named << "\n" << run.err;
  EXPECT_NE(run.err.find("无法确定取哪一个"), std::string::npos) << run.err;
  EXPECT_EQ(std::get<1>(fixture.fileTags()[1]), root + "/z/b.jpg");
  // Again: the first record is placed now, the tie stays.
  run = fixture.run({"repair", root});
  // An unresolved tie is reported on standard error but is not a failure: the status stays 0 and
  // standard output stays empty.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;
}

// No records are written here, so the folder has to be checked even though there is nothing to
// look for.
TEST_F(CliFindingTest, RepairOnAFolderThatCannotBeReadSaysSoEvenWithNothingMissing) {
  const CliRun run = fixture.run({"repair", fixture.dir().file("no-such-folder")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("no-such-folder"), std::string::npos) << run.err;
  const std::string file = fixture.makeFile("plain.txt", "x");
  const CliRun notFolder = fixture.run({"repair", file});
  EXPECT_EQ(notFolder.status, 1);
  EXPECT_NE(notFolder.err.find("不是文件夹"), std::string::npos) << notFolder.err;
}

TEST_F(CliFindingTest, RepairByHandRepointsAFileOrAFolderAndForgetsTheLost) {
  const std::string root = fixture.dir().path();
  fixture.writeFileTags({{"h1", "/old/a.jpg", "c+"},
                         {"h2", "/old/sub/b.jpg", "c+"},
                         {"h3", "/older/c.jpg", "c+"},
                         {"h4", "/gone.jpg", "c+"}});
  // /old matches whole path components: /older/c.jpg begins with the same letters but must not be
  // listed.
  CliRun run = fixture.run({"repair", "-n", "--manual", "/old", "/new"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lines(run.out), (std::vector<std::string>{"/old/a.jpg -> /new/a.jpg",
                                                      "/old/sub/b.jpg -> /new/sub/b.jpg"}));
  // The dry run printed the new paths but left the record as it was.
  EXPECT_EQ(std::get<1>(fixture.fileTags()[0]), "/old/a.jpg");
  run = fixture.run({"repair", "--manual", "/old", "/new"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Nothing exists at the new path, so repair by hand takes the user's word for it.
  run = fixture.run({"repair", "--manual", "/older/c.jpg", root + "/c.jpg"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> paths = {"/new/a.jpg", "/new/sub/b.jpg", root + "/c.jpg",
                                          "/gone.jpg"};
  for (std::size_t k = 0; k < paths.size(); ++k)
    EXPECT_EQ(std::get<1>(fixture.fileTags()[k]), paths[k]);
  // An old path that matches no record gives status 1, unlike --forget-missing below, which
  // succeeds with nothing to do.
  EXPECT_EQ(fixture.run({"repair", "--manual", "/nothing", "/x"}).status, 1);

  // One record's file exists with its content; the others are lost for good.
  const std::string kept = fixture.makeFile("kept.txt", "kept");
  auto rows = fixture.fileTags();
  rows.emplace_back(fingerprintOf(kept), kept, "海+");
  // Writing replaces the whole table, which is why the current rows are read back first: 4 + 1
  // gives the 5 expected below.
  fixture.writeFileTags(rows);
  run = fixture.run({"repair", "-n", "--forget-missing"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lines(run.out).size(), 4u);
  EXPECT_EQ(fixture.fileTags().size(), 5u);
  run = fixture.run({"repair", "--forget-missing"});
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(fixture.fileTags().size(), 1u);
  EXPECT_EQ(std::get<1>(fixture.fileTags()[0]), kept);
  run = fixture.run({"repair", "--forget-missing"});
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(run.out.empty());
}

TEST_F(CliFindingTest, DupesGroupFilesAndRecordsThatShareAFingerprint) {
  const std::string a1 = fixture.makeFile("d/a1", "A");
  const std::string a2 = fixture.makeFile("d/sub/a2", "A");
  const std::string b1 = fixture.makeFile("d/b1", "B");
  const std::string b2 = fixture.makeFile("d/b2", "B");
  fixture.makeFile("d/c", "C");
  CliRun run = fixture.run({"dupes", fixture.dir().file("d")});
  ASSERT_EQ(run.status, 0) << run.err;
  // Groups are separated by an empty line, and d/c is left out because no other file has its
  // content.
  EXPECT_EQ(run.out, a1 + "\n" + a2 + "\n\n" + b1 + "\n" + b2 + "\n");
  fixture.writeFileTags({{"h2", "/p2", "c+"},
                         {"h1", "/p1", "c+"},
                         {"h3", "/p3", "c+"},
                         {"h1", "/p4", "海+"},
                         {"h2", "/p5", "c+"},
                         {"h1", "/p6", "c+"}});
  run = fixture.run({"dupes"});
  ASSERT_EQ(run.status, 0) << run.err;
  // Groups follow the first record of each fingerprint, so h2 comes before h1; h3 occurs once and
  // is left out. Differing tags, as on /p1 and /p4, do not split a group.
  EXPECT_EQ(run.out, "/p2\n/p5\n\n/p1\n/p4\n/p6\n");
  run = fixture.run({"dupes", "--json"});
  EXPECT_EQ(run.out,
            "[\n {\"fingerprint\":\"h2\",\"files\":[\"/p2\",\"/p5\"]},\n"
            " {\"fingerprint\":\"h1\",\"files\":[\"/p1\",\"/p4\",\"/p6\"]}\n]\n");
}

TEST_F(CliFindingTest, FilesNarrowedToAFolderAndToWholeTags) {
  fixture.writeFileTags({{"h1", "/pics/a", "海边+"},
                         {"h2", "/pics/sub/b", "海+"},
                         {"h3", "/picsother/c", "海+"},
                         {"h4", "/pics", "c+海+"}});
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  // A plain 海 also finds 海边, while --exact drops /pics/a. --path /pics takes what lies below the
  // folder, so neither /picsother/c nor the record for /pics itself appears, and a trailing slash
  // changes nothing.
  const Case cases[] = {
      {{"files", "海"}, "/pics/a\n/pics/sub/b\n/picsother/c\n/pics\n"},
      {{"files", "--exact", "海"}, "/pics/sub/b\n/picsother/c\n/pics\n"},
      {{"files", "--path", "/pics", "海"}, "/pics/a\n/pics/sub/b\n"},
      {{"files", "--path=/pics/", "--exact", "海"}, "/pics/sub/b\n"},
      {{"files", "--exact", "海", "not", "c"}, "/pics/sub/b\n/picsother/c\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1]);
    const CliRun run = fixture.run(c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, c.out);
  }
}

TEST_F(CliFindingTest, TagsWithoutFilesCountTheRecordsOfEachTag) {
  fixture.writeFileTags({{"h1", "/a", "海边+"}, {"h2", "/b", "海+c+"}, {"h3", "/c", "海+海+"}});
  CliRun run = fixture.run({"tags"});
  ASSERT_EQ(run.status, 0) << run.err;
  // 海 counts 2, from /b and /c: the repeated tag in /c counts once, and 海边 in /a does not count as
  // 海.
  EXPECT_EQ(run.out, "2\t海\n1\t海边\n1\tc\n");
  run = fixture.run({"tags", "--json"});
  EXPECT_EQ(run.out,
            "[\n {\"tag\":\"海\",\"path\":\"海\",\"count\":2},\n"
            " {\"tag\":\"海边\",\"path\":\"海边\",\"count\":1},\n"
            " {\"tag\":\"c\",\"path\":\"c\",\"count\":1}\n]\n");
}

TEST_F(CliFindingTest, GlobalOptionsAndWhereTheDataFolderComesFrom) {
  fixture.writeFileTags({{"h1", "/a", "海+"}});
  const std::string data = fixture.dataDir();
  CliRun run = fixture.runRaw({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out.rfind("mirovane-cli ", 0), 0u) << run.out;
  run = fixture.runRaw({"--data=" + data, "status", "--json"});
  EXPECT_EQ(run.out, "{\"tags\":3,\"files\":1}\n") << run.err;
  // The global option is accepted after the command name too, with the same result.
  run = fixture.runRaw({"status", "--data=" + data, "--json"});
  EXPECT_EQ(run.out, "{\"tags\":3,\"files\":1}\n") << run.err;
  const std::string file = fixture.makeFile("not-a-folder", "x");
  run = fixture.runRaw({"--data", file, "status"});
  // An unusable data folder gives status 2, where repair given a file as its folder gives 1.
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("不是文件夹"), std::string::npos) << run.err;
  run = fixture.bash("MIROVANE_DATA=\"$DATA\" \"$CLI\" info");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("数据目录：" + data + "（由环境变量 MIROVANE_DATA 指定）"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("文件标签库：" + data + "/filetag.edb"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("1条记录"), std::string::npos) << run.out;
  // The option wins over the environment variable, which here names a different folder.
  run = fixture.bash("MIROVANE_DATA=/nowhere \"$CLI\" --data \"$DATA\" info --json");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\"source\":\"--data\""), std::string::npos) << run.out;
}

}  // namespace
}  // namespace mirovane::testing
