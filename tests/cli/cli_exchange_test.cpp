// mirovane-cli export and import: the text files of the maintenance buttons from the shell.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/cli/cli_fixture.h"
#include "tests/support/gbk.h"

namespace mirovane::testing {
namespace {

const std::string kH1(32, '1');
const std::string kH2(32, '2');
const std::string kH3(32, '3');

TEST(CliExchangeTest, ExportThenImportRestoresBothTables) {
  CliFixture fixture;
  fixture.writeTags({{-1, "甲"}, {0, "乙"}});
  const std::vector<FileTagRow> rows = {
      {kH1, "/a/一.txt", "甲+"}, {kH2, "/a/二,三.txt", "乙+"}, {kH3, "/a/三.txt", "丙+"}};
  fixture.writeFileTags(rows);

  CliRun run = fixture.run({"export", "files"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readFile(fixture.dataDir() + "/filetag.txt"),
            gbk("hash,路径,标签\r\n" + kH1 + ",/a/一.txt,甲+\r\n" + kH2 +
                ",\"/a/二,三.txt\",乙+\r\n" + kH3 + ",/a/三.txt,丙+\r\n"));
  ASSERT_EQ(fixture.run({"export", "tags"}).status, 0);

  fixture.writeTags({});
  fixture.writeFileTags({{kH2, "/elsewhere", "旧+"}, {kH3, "/b", "丙+"}});
  // Without --yes and without a terminal to ask on, nothing is imported.
  run = fixture.run({"import", "files"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--yes"), std::string::npos);
  EXPECT_EQ(fixture.fileTags().size(), 2u);

  run = fixture.run({"import", "files", "--yes"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The window's closing notice, word for word.
  EXPECT_NE(
      run.out.find("文件标签库已导入：新增 1 条，更新已有记录 1 条，已有记录 1 条标签相同未改动。"),
      std::string::npos)
      << run.out;
  // Merged by hash: h2 takes the imported tags and keeps its path, h3 already has them, h1 is
  // added.
  EXPECT_EQ(fixture.fileTags(),
            (std::vector<FileTagRow>{
                {kH2, "/elsewhere", "乙+"}, {kH3, "/b", "丙+"}, {kH1, "/a/一.txt", "甲+"}}));
  ASSERT_EQ(fixture.run({"import", "--yes", "tags"}).status, 0);
  EXPECT_EQ(fixture.run({"tree"}).out, "甲\n  乙\n");
}

TEST(CliExchangeTest, BadFilesAndArgumentsAreRefused) {
  CliFixture fixture;
  fixture.writeTags({{-1, "甲"}});
  struct Case {
    std::string file;  // taglist.txt content (GBK); empty: no file
    std::vector<std::string> args;
    std::string inErr;
  };
  const std::vector<Case> cases = {
      {"", {"import", "tags", "--yes"}, "找不到文件"},
      {gbk("父ID,本ID,标签内容\r\n-1,x,甲\r\n"), {"import", "tags", "--yes"}, "第 2 行"},
      {gbk("父ID,本ID\r\n"), {"import", "tags", "--yes"}, "表头应为"},
      {"", {"import"}, "tags"},
      {"", {"export", "everything"}, "tags"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inErr);
    std::remove((fixture.dataDir() + "/taglist.txt").c_str());
    if (!c.file.empty()) {
      ASSERT_TRUE(writeFile(fixture.dataDir() + "/taglist.txt", c.file));
    }
    const CliRun run = fixture.run(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(c.inErr), std::string::npos) << run.err;
    EXPECT_EQ(fixture.run({"tree"}).out, "甲\n");
  }
}

}  // namespace
}  // namespace mirovane::testing
