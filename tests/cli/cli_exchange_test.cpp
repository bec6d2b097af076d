// mirovane-cli export and import: the text files of the maintenance buttons from the shell.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "files/move_journal.h"

#include "library/schema.h"
#include "library/table_store.h"
#include "maintenance/text_import.h"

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

// The tool writes the file-tag table through its file alone; the window's import (through the
// store) of the same file into the same table must give the same table, whatever it holds.
TEST(CliExchangeTest, ImportOfFilesWritesWhatTheWindowsImportWrites) {
  CliFixture fixture;
  fixture.writeTags({{-1, "甲"}, {0, "乙"}, {-1, "丙"}, {-1, "丙,丁"}});
  fixture.writeFileTags({{kH1, "/a/一.txt", "甲+"},
                         {kH2, "/a/二.txt", "乙+"},
                         {kH1, "/a/一副本.txt", "丙+"},
                         {"", "/a/无指纹", "甲+"}});
  // Written without quoting: where a line splits into 路径 and 标签 is told by the tag tree the
  // tool reads (the tag 丙,丁 holds a comma).
  ASSERT_TRUE(writeFile(
      fixture.dataDir() + "/filetag.txt",
      gbk("hash,路径,标签\r\n" + kH1 + ",/b/一.txt,乙+甲+\r\n" + kH3 + ",/b/三,四.txt,丙,丁+\r\n" +
          kH3 + ",/b/三副本.txt,甲+\r\n,/a/无指纹,乙+\r\n" + kH2 + ",/b/二.txt,乙+\r\n")));
  namespace fs = std::filesystem;
  const std::string window = fixture.dir().file("window-data");
  fs::copy(fixture.dataDir(), window, fs::copy_options::recursive);
  const auto windowImport = [&window] {
    auto store = makeSqliteTableStore();
    ASSERT_TRUE(store->openTable(window + "/taglist.edb"));
    ASSERT_TRUE(store->openTable(window + "/filetag.edb"));
    const maintenance::ImportOutcome outcome = maintenance::importFromPath(
        *store, maintenance::ImportTarget::FileTags, window + "/filetag.txt");
    ASSERT_EQ(outcome.error.fault, maintenance::ImportFault::None);
  };
  const auto expectSameTables = [&] {
    const std::string ours = fixture.dir().file("ours.txt");
    const std::string theirs = fixture.dir().file("theirs.txt");
    ASSERT_EQ(fixture.run({"export", "files"}).status, 0);
    fs::copy_file(fixture.dataDir() + "/filetag.txt", ours, fs::copy_options::overwrite_existing);
    const CliRun exported = fixture.runRaw({"--data", window, "export", "files"});
    ASSERT_EQ(exported.status, 0) << exported.err;
    fs::copy_file(window + "/filetag.txt", theirs, fs::copy_options::overwrite_existing);
    EXPECT_EQ(readFile(ours), readFile(theirs));
    // A store opening the result (the window's start) reads exactly those records.
    auto reader = makeSqliteTableStore();
    ASSERT_TRUE(reader->openTable(fixture.dataDir() + "/filetag.edb"));
    auto windows = makeSqliteTableStore();
    ASSERT_TRUE(windows->openTable(window + "/filetag.edb"));
    ASSERT_EQ(reader->recordCount(), 6);
    ASSERT_EQ(windows->recordCount(), reader->recordCount());
    reader->goToFirstRecord();
    windows->goToFirstRecord();
    for (int p = 0; p < 6; ++p, reader->skip(), windows->skip()) {
      for (int k = 1; k <= 3; ++k)
        EXPECT_EQ(reader->readText(k), windows->readText(k)) << p << " " << k;
    }
    // The export files were the import's: put it back for the next round.
    ASSERT_TRUE(writeFile(fixture.dataDir() + "/filetag.txt", readFile(window + "/import.txt")));
    ASSERT_TRUE(writeFile(window + "/filetag.txt", readFile(window + "/import.txt")));
  };
  fs::copy_file(window + "/filetag.txt", window + "/import.txt");

  windowImport();
  CliRun run = fixture.run({"import", "files", "--yes"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(
      run.out.find("文件标签库已导入：新增 2 条，更新已有记录 3 条，已有记录 1 条标签相同未改动。"),
      std::string::npos)
      << run.out;
  expectSameTables();
  // Again: the two records the first round added now match as well.
  windowImport();
  run = fixture.run({"import", "files", "--yes"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("新增 0 条"), std::string::npos) << run.out;
  expectSameTables();
}

// Like every writing command, import files first settles a move a killed run left pending, and
// the moved file's record follows it, though the tool never opens the table in a store.
TEST(CliExchangeTest, ImportOfFilesSettlesAMoveAKilledRunLeft) {
  namespace fs = std::filesystem;
  CliFixture fixture;
  fixture.writeTags({{-1, "甲"}});
  const std::string from = fixture.dir().file("a.txt");
  const std::string to = fixture.dir().file("to/a.txt");
  fs::create_directories(fixture.dir().file("to"));
  ASSERT_TRUE(writeFile(to, "moved"));  // the rename happened, the record was not yet changed
  fixture.writeFileTags({{kH2, "/other", "甲+"}, {kH1, from, "甲+"}});
  const pid_t child = ::fork();
  if (child == 0)
    ::_exit(files::MoveEntry::begin(fixture.dataDir(), {from, to, "", from, to}) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(writeFile(fixture.dataDir() + "/filetag.txt",
                        gbk("hash,路径,标签\r\n" + kH3 + ",/c,甲+\r\n")));

  for (int round = 0; round < 2; ++round) {
    const CliRun run = fixture.run({"import", "files", "--yes"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
  }
  EXPECT_EQ(fixture.fileTags(), (std::vector<FileTagRow>{
                                    {kH2, "/other", "甲+"}, {kH1, to, "甲+"}, {kH3, "/c", "甲+"}}));
  EXPECT_EQ(readFile(to), "moved");
  for (const auto& entry : fs::directory_iterator(fixture.dataDir())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "taglist.edb" || name == "filetag.edb" || name == "filetag.txt") << name;
  }
}

}  // namespace
}  // namespace mirovane::testing
