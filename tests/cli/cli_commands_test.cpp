// mirovane-cli tag, untag, tags, tree, status, missing, repair and untagged run as processes,
// checked against a model of the file-tag table and against the file system.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "tests/cli/cli_fixture.h"

namespace mirovane::testing {
namespace {

namespace fs = std::filesystem;

// Runs the command-line program as a child process on real files and tables, then checks its exit
// status, its output and the rows left in the file-tag table. For tagging, the expected rows come
// from Model, which works them out from file fingerprints and tag order and uses split to cut up
// stored tag strings. SetUp writes the same four tags for each test and gives Model the matching
// order. Status 0 means done, 1 that some path failed, and 2 that the command was refused as a
// whole.
std::vector<std::string> split(const std::string& tagString) {
  std::vector<std::string> pieces;
  std::string piece;
  for (char c : tagString) {
    if (c == '+') {
      pieces.push_back(piece);
      piece.clear();
    } else {
      piece += c;
    }
  }
  // A stored string ends in '+', so normally nothing is left here: "甲+乙+" gives two pieces, not a
  // third empty one.
  if (!piece.empty())
    pieces.push_back(piece);
  return pieces;
}

// The file-tag table as tagging in the window leaves it, for a tree given in tag index order.
struct Model {
  // The position is the tag index: 乙 at position 3 is tag 3. Both the chosen indices and the order
  // of texts in a tag string depend on it.
  std::vector<std::string> tree;
  // Kept in the order the records were added, because the tests compare it with the table's rows
  // as a whole. Each row holds fingerprint, path and tag string.
  std::vector<FileTagRow> rows;

  // Takes its own copy of the indices to sort. Sorting has to come first because std::unique drops
  // only neighbouring duplicates: {3, 0, 0} becomes {0, 3} and gives "甲+乙+". Each index must lie
  // within tree.
  std::string tagString(std::vector<int> indices) const {
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    std::string s;
    for (int i : indices)
      s += tree[static_cast<std::size_t>(i)] + "+";
    return s;
  }

  void tag(const std::vector<std::string>& paths, const std::vector<int>& chosen, bool add) {
    for (const std::string& path : paths) {
      const std::string hash = fingerprintOf(path);
      if (hash.empty())
        continue;
      // Records are matched by content, not by path. A second file with the same bytes finds the
      // first file's row, which keeps its path, and no new row appears.
      auto it = std::find_if(rows.begin(), rows.end(),
                             [&](const FileTagRow& r) { return std::get<0>(r) == hash; });
      if (it == rows.end()) {
        rows.emplace_back(hash, path, tagString(chosen));
        continue;
      }
      // Without add the old string is replaced whole, including texts that are no longer tags:
      // "旧+乙+" tagged with 乙 and 甲 becomes "甲+乙+".
      if (!add) {
        std::get<2>(*it) = tagString(chosen);
        continue;
      }
      std::vector<int> all = chosen;
      std::string others;
      // Old pieces found in the tree turn back into indices, so old and new tags sort together;
      // the rest keep their order and go last. Adding 甲 to "旧+乙+" collects {0, 3} and "旧+", which
      // gives "甲+乙+旧+".
      for (const std::string& piece : split(std::get<2>(*it))) {
        auto known = std::find(tree.begin(), tree.end(), piece);
        if (known != tree.end())
          all.push_back(static_cast<int>(known - tree.begin()));
        else
          others += piece + "+";
      }
      std::get<2>(*it) = tagString(all) + others;
    }
  }

  // Removes the record by content, so naming one of two identical files also untags the other.
  void untag(const std::string& path) {
    const std::string hash = fingerprintOf(path);
    std::erase_if(rows, [&](const FileTagRow& r) { return std::get<0>(r) == hash; });
  }
};

class CliCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A(0) with A1(1) and A2(2), then B(3); the table lists B before A's children, as a table
    // another program wrote might, so record order differs from tag index order.
    fixture.writeTags({{-1, "甲"}, {-1, "乙"}, {0, "甲一"}, {0, "甲二"}});
    // Depth first: the children of 甲 come before 乙, although 乙 is the second record written.
    // Change this list together with the records above, or the indices in the tests point at the
    // wrong tags.
    model.tree = {"甲", "甲一", "甲二", "乙"};
  }

  CliFixture fixture;
  Model model;
};

// Two spaces of indent stand for one level. In the JSON form, index and parent are tag indices, so
// 乙 is 3 although its record is second in the table.
TEST_F(CliCommandsTest, TreeShowsTagIndexOrderIndented) {
  CliRun run = fixture.run({"tree"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "甲\n  甲一\n  甲二\n乙\n");
  run = fixture.run({"tree", "--json"});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "[\n {\"index\":0,\"parent\":-1,\"depth\":0,\"text\":\"甲\"},\n"
            " {\"index\":1,\"parent\":0,\"depth\":1,\"text\":\"甲一\"},\n"
            " {\"index\":2,\"parent\":0,\"depth\":1,\"text\":\"甲二\"},\n"
            " {\"index\":3,\"parent\":-1,\"depth\":0,\"text\":\"乙\"}\n]\n");
}

TEST_F(CliCommandsTest, TagAddAndUntagFollowTheModel) {
  const std::string one = fixture.makeFile("f/one.txt", "same");
  const std::string twin = fixture.makeFile("f/twin.txt", "same");  // content of one
  const std::string three = fixture.makeFile("f/三.txt", "three");
  const std::string big = fixture.makeFile("f/big.bin", std::string(150000, 'x'));
  const std::string gone = fixture.dir().file("f/gone.txt");
  // A record left by an earlier version of the tags: its 旧 is no tag of the tree any more.
  fixture.writeFileTags({{fingerprintOf(three), three, "旧+乙+"}});
  // The model starts from the rows really stored, so the later comparisons show only what the
  // commands changed.
  model.rows = fixture.fileTags();

  CliRun run = fixture.run({"tag", "-t", "乙", "-t", "甲", one, three, big});
  ASSERT_EQ(run.status, 0) << run.err;
  // The indices follow the command's order, 乙 then 甲, while the stored string must come out in
  // tree order.
  model.tag({one, three, big}, {3, 0}, false);
  EXPECT_EQ(fixture.fileTags(), model.rows);

  // The path that does not exist gives status 1 and is named, yet the other two files are still
  // tagged. That is why the model's call below leaves it out.
  run = fixture.run({"tag", "--add", "-t", "甲二", twin, three, gone});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(gone), std::string::npos);
  model.tag({twin, three}, {2}, true);
  EXPECT_EQ(fixture.fileTags(), model.rows);

  // --add of a tag the file has, given twice: nothing changes.
  run = fixture.run({"tag", "--add", "-t", "甲", "-t", "甲", one});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fixture.fileTags(), model.rows);

  run = fixture.run({"tags", one, twin, big});
  ASSERT_EQ(run.status, 0);
  // twin has no row of its own; its tags are found through the content it shares with one. big was
  // not part of the --add run and keeps its two tags.
  EXPECT_EQ(run.out, one + ": 甲+甲二+乙+\n" + twin + ": 甲+甲二+乙+\n" + big + ": 甲+乙+\n");

  run = fixture.run({"untag", twin, big});
  ASSERT_EQ(run.status, 0) << run.err;
  model.untag(twin);
  model.untag(big);
  EXPECT_EQ(fixture.fileTags(), model.rows);
  // Untagging twin removed the record it shared with one, so one is now untagged too. The
  // fingerprint is still printed, and having no record is not an error.
  run = fixture.run({"tags", "--json", one});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "[\n {\"file\":\"" + one + "\",\"fingerprint\":\"" + fingerprintOf(one) +
                "\",\"tagged\":false,\"tagString\":\"\",\"tags\":[],\"otherText\":[]}\n]\n");
}

TEST_F(CliCommandsTest, RefusalsChangeNothing) {
  const std::string file = fixture.makeFile("a.txt", "a");
  fixture.writeFileTags({{fingerprintOf(file), file, "乙+"}});
  const auto before = fixture.fileTags();
  // A 201-byte path cannot be stored; a 200-byte one can.
  const std::string folder = fixture.dir().path() + "/";
  // The name fills whatever the temporary folder's path leaves: a 20-byte folder gets 181 letters,
  // 201 bytes in all. Dropping one letter gives the 200-byte path. The folder must be shorter than
  // 201 bytes, since the subtraction is unsigned.
  const std::string longName = std::string(201 - folder.size(), 'n');
  const std::string tooLong = fixture.makeFile(longName, "long");
  const std::string fits = fixture.makeFile(longName.substr(1), "fits");
  ASSERT_EQ(fits.size(), 200u);

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string inErr;
  };
  // A tag or query that cannot be used, or a missing argument, refuses the whole command with 2. A
  // path too long to store is a failure of that one file and gives 1.
  const std::vector<Case> cases = {
      {{"tag", "-t", "丙", file}, 2, "丙"},                 // no such tag
      {{"tag", "-t", "乙", "-t", "丙", file}, 2, "丙"},     // one of several
      {{"tag", "-t", "\xF0\x9F\x98\x80", file}, 2, "GBK"},  // no GBK form
      {{"tag", "-t", "乙"}, 2, "文件"},
      {{"tag", file}, 2, "-t"},
      {{"files", "\xF0\x9F\x98\x80"}, 2, "GBK"},
      {{"tag", "-t", "乙", tooLong}, 1, tooLong},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const CliRun run = fixture.run(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_NE(run.err.find(c.inErr), std::string::npos) << run.err;
    EXPECT_EQ(fixture.fileTags(), before);
  }
  const CliRun run = fixture.run({"tag", "-t", "乙", fits});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fixture.fileTags().size(), 2u);
}

TEST_F(CliCommandsTest, ExitStatuses) {
  const std::string file = fixture.makeFile("a.txt", "a");
  struct Case {
    std::vector<std::string> args;
    // True goes through fixture.run, false through fixture.runRaw, which is used for command lines
    // that ask for help, are empty or bring their own --data.
    bool withData;
    int status;
  };
  const std::vector<Case> cases = {
      {{"status"}, true, 0},
      {{"--help"}, false, 0},
      {{"tag", "--help"}, false, 0},
      {{"help", "repair"}, false, 0},
      {{"tags", file, fixture.dir().file("nothing")}, true, 1},
      {{}, false, 2},
      {{"frobnicate"}, true, 2},
      {{"files", "--frob", "甲"}, true, 2},
      {{"untag", "--json", file}, true, 2},  // untag has no JSON output
      {{"--data"}, false, 2},
      {{"--data", fixture.dir().file("no-such-folder"), "status"}, false, 2},
      {{"tree", "extra"}, true, 2},
  };
  for (const Case& c : cases) {
    // One case has no arguments, and front() on an empty vector is undefined, hence the
    // placeholder name.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
    const CliRun run = c.withData ? fixture.run(c.args) : fixture.runRaw(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    if (c.status == 2) {
      EXPECT_FALSE(run.err.empty());
    }
  }
  const CliRun help = fixture.runRaw({"repair", "--help"});
  EXPECT_NE(help.out.find("用法：mirovane-cli repair"), std::string::npos);
}

TEST_F(CliCommandsTest, StatusIsTheWindowsSummary) {
  // The fingerprints and paths are made up: the summary counts records and does not look for the
  // files. The 4 tags come from SetUp.
  fixture.writeFileTags({{"x", "/a", "甲+"}, {"y", "/b", "乙+"}, {"z", "/c", "乙+"}});
  CliRun run = fixture.run({"status"});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "数据库信息摘要： 当前数据库中共有标签4个  |  共记录了3个文件的标签信息。\n");
  run = fixture.run({"status", "--json"});
  EXPECT_EQ(run.out, "{\"tags\":4,\"files\":3}\n");
}

TEST_F(CliCommandsTest, RepairFindsMovedAndRenamedFiles) {
  const std::string moved = fixture.makeFile("src/moved.txt", "moved content");
  const std::string renamed = fixture.makeFile("src/renamed.txt", "renamed content");
  const std::string changed = fixture.makeFile("src/changed.txt", "changed content");
  const std::string stays = fixture.makeFile("src/stays.txt", "stays content");
  const std::string large = fixture.makeFile("src/large.bin", std::string(120000, 'L'));
  // The order of files here fixes their rows as 0 to 4; expected[0], [1] and [4] further down rely
  // on it.
  ASSERT_EQ(fixture.run({"tag", "-t", "甲", moved, renamed, changed, stays, large}).status, 0);
  const auto tagged = fixture.fileTags();

  const std::string root = fixture.dir().path();
  fs::create_directories(root + "/new/deep");
  fs::create_directories(root + "/zzz");
  // Moved outside the program, as a user does it.
  auto mv = [&](const std::string& from, const std::string& to) {
    // ASSERT_EQ leaves only this lambda, so after a failed move the test is marked failed but
    // carries on.
    ASSERT_EQ(runProgram(root, "mv", {from, to}).status, 0);
  };
  mv(moved, root + "/new/deep/moved.txt");
  fs::copy_file(root + "/new/deep/moved.txt", root + "/zzz/copy-of-moved.txt");
  mv(renamed, root + "/src/其他名字.txt");
  mv(large, root + "/new/large.bin");
  // The file stays at its path but its content no longer matches the record. It therefore counts
  // as missing, with the reason "changed", and no search by content can find it.
  testing::writeFile(changed, "changed content, edited");
  // A link to a moved file is not a file of its own.
  fs::create_symlink(root + "/zzz/copy-of-moved.txt", root + "/new/aaa-link.txt");

  CliRun run = fixture.run({"missing"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lines(run.out), (std::vector<std::string>{moved, renamed, changed, large}));
  run = fixture.run({"missing", "--json"});
  EXPECT_NE(
      run.out.find("\"path\":\"" + changed + "\",\"tagString\":\"甲+\",\"reason\":\"changed\""),
      std::string::npos)
      << run.out;

  // moved.txt has two copies: the one that kept its name is taken, and both are named.
  const std::vector<std::string> changes = {
      moved + " -> " + root + "/new/deep/moved.txt",
      renamed + " -> " + root + "/src/其他名字.txt",
      large + " -> " + root + "/new/large.bin",
  };
  // With -n the planned changes are printed but the table stays as it was, which the comparison
  // with tagged confirms.
  run = fixture.run({"repair", "-n", root + "/new", root + "/src", root + "/zzz"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lines(run.out), changes);
  EXPECT_EQ(fixture.fileTags(), tagged);

  // The folders now come in reverse, so zzz with the renamed copy is first. The same result shows
  // that the kept name decides, not the order of the search.
  run = fixture.run({"repair", root + "/zzz", root + "/src", root + "/new"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lines(run.out), changes);
  EXPECT_NE(run.err.find("1条缺失记录未找到对应文件"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(root + "/zzz/copy-of-moved.txt"), std::string::npos) << run.err;
  // A repair rewrites only the path of a record; fingerprint, tag string and row order stay the
  // same.
  auto expected = tagged;
  std::get<1>(expected[0]) = root + "/new/deep/moved.txt";
  std::get<1>(expected[1]) = root + "/src/其他名字.txt";
  std::get<1>(expected[4]) = root + "/new/large.bin";
  EXPECT_EQ(fixture.fileTags(), expected);

  run = fixture.run({"missing"});
  EXPECT_EQ(lines(run.out), std::vector<std::string>{changed});
}

TEST_F(CliCommandsTest, UntaggedListsFilesWithoutARecord) {
  const std::string tagged = fixture.makeFile("d/tagged.txt", "t");
  const std::string twin = fixture.makeFile("d/sub/twin.txt", "t");
  const std::string fresh = fixture.makeFile("d/sub/fresh.txt", "f");
  const std::string empty = fixture.makeFile("d/空.txt", "");
  ASSERT_EQ(fixture.run({"tag", "-t", "乙", tagged}).status, 0);
  CliRun run = fixture.run({"untagged", fixture.dir().file("d")});
  ASSERT_EQ(run.status, 0) << run.err;
  // twin is left out because its content has a record, though its own path was never tagged. The
  // empty file is listed like any other.
  EXPECT_EQ(lines(run.out), (std::vector<std::string>{fresh, empty}));
  (void)twin;

  run = fixture.run({"untagged", fixture.dir().file("d"), fixture.dir().file("none")});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find(fixture.dir().file("none")), std::string::npos);
}

TEST_F(CliCommandsTest, WriteWaitsForAnotherWriterThenFailsCleanly) {
  const std::string file = fixture.makeFile("a.txt", "a");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((fixture.dataDir() + "/filetag.edb").c_str(), &db), SQLITE_OK);
  // Takes SQLite's write lock at once and holds it until the ROLLBACK below. Other connections can
  // still read meanwhile, so the status command succeeds.
  ASSERT_EQ(sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  const CliRun read = fixture.run({"status"});
  EXPECT_EQ(read.status, 0) << read.err;
  const auto start = std::chrono::steady_clock::now();
  const CliRun write = fixture.run({"tag", "-t", "甲", file});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(write.status, 2);
  EXPECT_NE(write.err.find("占用"), std::string::npos) << write.err;
  // The command has to keep trying for at least a second before it gives up, so a short write by
  // another process does not make it fail.
  EXPECT_GE(waited, std::chrono::milliseconds(1000));

  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_TRUE(fixture.fileTags().empty());
  // The same command now succeeds, so the lock alone had stopped it.
  EXPECT_EQ(fixture.run({"tag", "-t", "甲", file}).status, 0);
  EXPECT_EQ(fixture.fileTags().size(), 1u);
}

// A file in place of a table that is not one: reading and writing commands refuse it with the
// window's wording, and nothing is written to it.
TEST_F(CliCommandsTest, AFileThatIsNoTableIsNamedWithTheWindowsReason) {
  const std::string file = fixture.makeFile("a.txt", "a");
  const std::string table = fixture.dataDir() + "/filetag.edb";
  const std::string junk(8192, 'j');
  ASSERT_TRUE(testing::writeFile(table, junk));
  struct Case {
    std::vector<std::string> args;
    const char* reason;
  };
  const Case cases[] = {
      {{"status"}, "文件不是本程序的数据表，未作任何改动"},
      {{"files", "甲"}, "文件不是本程序的数据表，未作任何改动"},
      {{"tag", "-t", "甲", file}, "文件不是本程序的数据表，未作任何改动"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    const CliRun run = fixture.run(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find(table), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    // Compares the whole file byte for byte. The next case also needs the junk intact, as it is
    // written only once, before the loop.
    EXPECT_EQ(testing::readFile(table), junk);
  }
}

// The completion file offers the tags of the table in use after -t and in queries.
TEST_F(CliCommandsTest, CompletionOffersTagNamesAndCommands) {
  // Plays the shell's part in completion: sets the words and the cursor's word number, calls the
  // completion function and prints its offers one per line. Words count from 0, and the program,
  // --data and the folder take 0 to 2, so the first word given here is number 3.
  auto complete = [&](const std::string& words, int cword) {
    const std::string script =
        "source '" MIROVANE_COMPLETION "'; COMP_WORDS=(" MIROVANE_CLI " --data '" +
        fixture.dataDir() + "' " + words + "); COMP_CWORD=" + std::to_string(cword) +
        "; _mirovane_cli; printf '%s\\n' \"${COMPREPLY[@]}\"";
    const CliRun run = runProgram(fixture.dir().path(), "bash", {"-c", script});
    // EXPECT_EQ rather than ASSERT_EQ, because the ASSERT macros return without a value and this
    // lambda returns the lines.
    EXPECT_EQ(run.status, 0) << run.err;
    return lines(run.out);
  };
  // The word being completed is number 5, after tag at 3 and -t at 4. Tags starting with 甲 are
  // offered in tree order, and 乙 is left out.
  EXPECT_EQ(complete("tag -t 甲", 5), (std::vector<std::string>{"甲", "甲一", "甲二"}));
  EXPECT_EQ(complete("files 乙 n", 5), std::vector<std::string>{"not"});
  EXPECT_EQ(complete("unt", 3), (std::vector<std::string>{"untag", "untagged"}));
  EXPECT_EQ(complete("repair -", 4),
            (std::vector<std::string>{"-n", "--manual", "--forget-missing", "--help", "--data"}));
}

}  // namespace
}  // namespace mirovane::testing
