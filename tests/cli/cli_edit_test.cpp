// mirovane-cli changing tag strings and the tag tree as processes: tag --add, untag -t,
// tree rename and merge over strings whose tags hold "+" or contain one another, file lists
// from --from, and the tag strings too long for their field.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>

#include "tests/cli/cli_fixture.h"

namespace mirovane::testing {
namespace {

class CliEditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 风景(0) with 海(1), 海边(2); c+d(3); c(4); 大海(5); a+b(6)
    fixture.writeTags(
        {{-1, "风景"}, {0, "海"}, {0, "海边"}, {-1, "c+d"}, {-1, "c"}, {-1, "大海"}, {-1, "a+b"}});
  }
  // A file of its own content per name, with a record holding tags.
  std::string file(const std::string& name, const std::string& tags) {
    const std::string path = fixture.makeFile("f/" + name, "content of " + name);
    rows.emplace_back(fingerprintOf(path), path, tags);
    return path;
  }
  std::vector<std::string> tagsNow() {
    std::vector<std::string> out;
    for (const FileTagRow& row : fixture.fileTags())
      out.push_back(std::get<2>(row));
    return out;
  }

  CliFixture fixture;
  std::vector<FileTagRow> rows;
};

// Each row: the stored strings of three files, a command, the strings afterwards. The
// expectations are written out by hand from what the files hold.
TEST_F(CliEditTest, StringsWithPlusInsideTagsChangeByWholeTags) {
  struct Case {
    std::vector<std::string> before;
    std::vector<std::string> command;  // FILES stands for the three files
    std::vector<std::string> after;
  };
  const std::vector<Case> cases = {
      {{"c+d+", "c+", "旧+c+d+"},
       {"tag", "--add", "-t", "c", "FILES"},
       {"c+d+c+", "c+", "c+d+c+旧+"}},
      {{"c+d+", "c+d+c+", "a+b+海+"},
       {"tag", "--add", "-t", "c+d", "FILES"},
       {"c+d+", "c+d+c+", "海+c+d+a+b+"}},
      {{"c+d+c+", "c+", "海边+c+d+"},
       {"untag", "-t", "c", "FILES"},
       {"c+d+", "海边+c+d+"}},  // the second file kept nothing: its record goes
      {{"c+d+c+", "a+b+", "海+海边+大海+"},
       {"untag", "-t", "c+d", "-t", "海", "FILES"},
       {"c+", "a+b+", "海边+大海+"}},
      {{"c+d+c+", "c+", "大海+"}, {"tree", "rename", "c", "西"}, {"c+d+西+", "西+", "大海+"}},
      {{"海+海边+", "大海+海边+", "海+"},
       {"tree", "rename", "海", "洋"},
       {"洋+海边+", "大海+海边+", "洋+"}},
      {{"海+海边+", "大海+", "c+d+海+"},
       {"tree", "merge", "海", "海边"},
       {"海边+", "大海+", "c+d+海边+"}},
      {{"c+d+c+", "c+d+", "c+"}, {"tree", "merge", "c+d", "c"}, {"c+", "c+", "c+"}},
      {{"a+b+", "a+b+c+", "旧+"}, {"tree", "rename", "a+b", "ab"}, {"ab+", "ab+c+", "旧+"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command[0] + " " + c.command[1] + " #" + std::to_string(n));
    SetUp();
    rows.clear();
    std::vector<std::string> files;
    for (const std::string& tags : c.before)
      files.push_back(file("n" + std::to_string(n++) + ".txt", tags));
    fixture.writeFileTags(rows);
    std::vector<std::string> args;
    for (const std::string& a : c.command) {
      if (a == "FILES")
        args.insert(args.end(), files.begin(), files.end());
      else
        args.push_back(a);
    }
    const CliRun run = fixture.run(args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(tagsNow(), c.after);
    // Adding again changes nothing more.
    if (c.command[0] == "tag") {
      EXPECT_EQ(fixture.run(args).status, 0);
      EXPECT_EQ(tagsNow(), c.after);
    }
  }
}

TEST_F(CliEditTest, TreeEditsWriteTheTreeAsTheWindowReadsIt) {
  struct Step {
    std::vector<std::string> args;
    int status;
    std::string tree;  // `tree` output afterwards
  };
  const std::string start = "风景\n  海\n  海边\nc+d\nc\n大海\na+b\n";
  const std::vector<Step> steps = {
      {{"tree", "add", "风景/山/雪山"},
       0,
       "风景\n  海\n  海边\n  山\n    雪山\nc+d\nc\n大海\na+b\n"},
      {{"tree", "add", "风景/山"}, 0, "风景\n  海\n  海边\n  山\n    雪山\nc+d\nc\n大海\na+b\n"},
      {{"tree", "move", "山", "/"}, 0, "风景\n  海\n  海边\nc+d\nc\n大海\na+b\n山\n  雪山\n"},
      {{"tree", "move", "山", "雪山"}, 2, "风景\n  海\n  海边\nc+d\nc\n大海\na+b\n山\n  雪山\n"},
      {{"tree", "merge", "山", "风景"}, 0, "风景\n  海\n  海边\n  雪山\nc+d\nc\n大海\na+b\n"},
      {{"tree", "delete", "风景"}, 0, "c+d\nc\n大海\na+b\n"},
      {{"tree", "delete", "风景"}, 2, "c+d\nc\n大海\na+b\n"},
      {{"tree", "add", "x/" + std::string(21, 'y')}, 2, "c+d\nc\n大海\na+b\n"},
      {{"tree", "rename", "c", "c+d"}, 0, "c+d\nc+d\n大海\na+b\n"},
      // Two tags now have the text c+d: a path tells them apart only where parents differ.
      {{"tree", "delete", "c+d"}, 2, "c+d\nc+d\n大海\na+b\n"},
      {{"tree", "add", " 前导"}, 0, "c+d\nc+d\n大海\na+b\n\" 前导\"\n"},
  };
  ASSERT_EQ(fixture.run({"tree"}).out, start);
  for (const Step& step : steps) {
    SCOPED_TRACE(step.args[1] + " " + step.args[2]);
    const CliRun run = fixture.run(step.args);
    EXPECT_EQ(run.status, step.status) << run.err;
    EXPECT_EQ(fixture.run({"tree"}).out, step.tree);
  }
}

TEST_F(CliEditTest, RenameDryRunShowsAndChangesNothing) {
  const std::string a = file("a.txt", "c+d+c+");
  file("b.txt", "c+");
  fixture.writeFileTags(rows);
  const CliRun run = fixture.run({"tree", "rename", "-n", "c", "西"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lines(run.out), (std::vector<std::string>{"c+d+c+ -> c+d+西+", "c+ -> 西+"}));
  EXPECT_NE(run.err.find("将改写2条记录"), std::string::npos) << run.err;
  EXPECT_EQ(tagsNow(), (std::vector<std::string>{"c+d+c+", "c+"}));
  EXPECT_NE(fixture.run({"tree"}).out.find("\nc\n"), std::string::npos);
  (void)a;
}

TEST_F(CliEditTest, FileListsComeFromAFileOrStdinOneALineOrNulSeparated) {
  const std::string spaced = fixture.makeFile("f/a b.txt", "1");
  const std::string newline = fixture.makeFile("f/line\nbreak.txt", "2");
  const std::string plain = fixture.makeFile("f/plain.txt", "3");
  ASSERT_TRUE(writeFile(fixture.dir().file("list0"), spaced + '\0' + newline + '\0'));
  ASSERT_TRUE(writeFile(fixture.dir().file("list"), plain + "\n"));
  CliRun run = fixture.run({"tag", "-t", "c", "-0", "--from", fixture.dir().file("list0")});
  ASSERT_EQ(run.status, 0) << run.err;
  run = fixture.run({"tag", "--add", "-t", "海", "--from", fixture.dir().file("list"), spaced});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(tagsNow(), (std::vector<std::string>{"海+c+", "c+", "海+"}));
  run =
      fixture.bash("printf '%s\\0' '" + spaced + "' | \"$CLI\" --data \"$DATA\" tags -0 --from -");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, spaced + '\0' + "海+c+" + '\0');
  run = fixture.bash("printf '%s\\n' '" + plain + "' | \"$CLI\" --data \"$DATA\" untag --from -");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fixture.fileTags().size(), 2u);
  run = fixture.run({"untag", "--from", fixture.dir().file("no-such-list")});
  EXPECT_EQ(run.status, 2);
}

// The window's own rule cuts a tag string at 512 bytes; the tool names the file and the tags
// the cut would lose and leaves that file alone, while the rest of the batch is tagged.
TEST_F(CliEditTest, AStringTooLongForItsFieldIsSaidAndStoredForNoFile) {
  std::vector<std::pair<int, std::string>> tags;
  for (int k = 0; k < 30; ++k)
    tags.push_back({-1, "标签" + std::string(14, static_cast<char>('a' + k % 26)) +
                            std::to_string(k / 26)});  // 19 bytes in GBK, 20 with its "+"
  fixture.writeTags(tags);
  const std::string kept = file("kept.txt", "");
  const std::string other = fixture.makeFile("f/other.txt", "other");
  rows.back() = {fingerprintOf(kept), kept, tags[0].second + "+"};
  fixture.writeFileTags(rows);
  std::vector<std::string> many = {"tag"};
  for (int k = 0; k < 26; ++k) {  // 26 x 20 = 520 bytes
    many.push_back("-t");
    many.push_back(tags[static_cast<std::size_t>(k)].second);
  }
  many.push_back(kept);
  CliRun run = fixture.run(many);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(kept), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(tags[25].second + "+"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find(tags[24].second + "+"), std::string::npos) << run.err;
  EXPECT_EQ(tagsNow(), std::vector<std::string>{tags[0].second + "+"});

  // --add the same way: 25 tags fit, the file's own makes 26.
  std::vector<std::string> add = {"tag", "--add"};
  for (int k = 1; k < 26; ++k) {
    add.push_back("-t");
    add.push_back(tags[static_cast<std::size_t>(k)].second);
  }
  add.push_back(kept);
  add.push_back(other);
  run = fixture.run(add);
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(kept), std::string::npos) << run.err;
  const auto now = fixture.fileTags();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(std::get<2>(now[0]), tags[0].second + "+");
  EXPECT_EQ(std::get<2>(now[1]).size(), 25u * 22u);  // all 25 (22 bytes each in UTF-8)
}

TEST_F(CliEditTest, UntagCountsEachContentOnceAndNamesFilesWithoutARecord) {
  const std::string a = file("a.txt", "c+");
  const std::string twin = fixture.makeFile("f/twin.txt", "content of a.txt");
  const std::string none = fixture.makeFile("f/none.txt", "nothing");
  fixture.writeFileTags(rows);
  const CliRun run = fixture.run({"untag", a, twin, a, none});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("已忘记1条记录"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("没有此文件的记录：" + none), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find("没有此文件的记录：" + twin), std::string::npos) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;  // summaries go to stderr, as every command's
  EXPECT_TRUE(fixture.fileTags().empty());
}

// Another program holds the file-tag table: the rename says so in Chinese and changes neither
// the strings nor the tree; once the table is free the same rename goes through.
TEST_F(CliEditTest, ARenameThatCannotWriteChangesNothingAndWorksOnceTheTableIsFree) {
  file("a.txt", "c+d+c+");
  fixture.writeFileTags(rows);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((fixture.dataDir() + "/filetag.edb").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  CliRun run = fixture.run({"tree", "rename", "c", "西"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err.rfind("改写文件标签库中的标签串失败", 0), 0u) << run.err;
  EXPECT_NE(run.err.find("占用"), std::string::npos) << run.err;
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(tagsNow(), std::vector<std::string>{"c+d+c+"});
  EXPECT_NE(fixture.run({"tree"}).out.find("\nc\n"), std::string::npos);
  run = fixture.run({"tree", "rename", "c", "西"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(tagsNow(), std::vector<std::string>{"c+d+西+"});
  EXPECT_NE(fixture.run({"tree"}).out.find("\n西\n"), std::string::npos);
}

// The manual page is made from the help texts: every command's usage is in it.
TEST(CliManualPage, HoldsEveryCommandsUsage) {
  const std::string page = readFile(MIROVANE_MANPAGE);
  ASSERT_FALSE(page.empty());
  const TempDir dir;
  for (const char* command : {"tree", "tags", "tag", "untag", "files", "missing", "repair",
                              "untagged", "dupes", "status", "info", "export", "import"}) {
    SCOPED_TRACE(command);
    const CliRun help = runCli(dir.path(), {command, "--help"});
    ASSERT_EQ(help.status, 0);
    std::string usage = lines(help.out).front();
    std::string escaped;
    for (char c : usage)
      escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_NE(page.find(escaped), std::string::npos) << escaped;
  }
}

}  // namespace
}  // namespace mirovane::testing
