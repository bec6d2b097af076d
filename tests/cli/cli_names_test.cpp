// mirovane-cli with names a shell user meets: names that are not UTF-8 or have no GBK form,
// names with quotes, control characters and spaces in JSON, on a terminal and in completion,
// and tags that read as query words.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <filesystem>

#include "tests/cli/cli_fixture.h"
#include "tests/support/gbk.h"

namespace mirovane::testing {
namespace {

namespace fs = std::filesystem;

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Names that have broken JSON, terminals and shell words.
const std::vector<std::string>& hostileNames() {
  static const std::vector<std::string> names = {
      "quote\"d",    "back\\slash", "tab\there", "line\nbreak", "esc\x1b[31mred",
      "ctl\x01\x7f", "bad\xff\xfe", "😀smile",    "中文 空格",   "'single'",
      "\xe4\xb8",  // a cut UTF-8 character
  };
  return names;
}

// Runs python3 on the JSON in `json`: every string at the given keys (in any object of the
// document), turned back into bytes as the tool's escapes promise, in hex, one a line.
std::vector<std::string> jsonStrings(const CliFixture& fixture, const std::string& json,
                                     const std::string& key) {
  const std::string file = fixture.dir().file("out.json");
  EXPECT_TRUE(writeFile(file, json));
  const std::string script =
      "import json, sys\n"
      "def walk(v):\n"
      "    if isinstance(v, dict):\n"
      "        for k, x in v.items():\n"
      "            if k == sys.argv[2]:\n"
      "                for s in (x if isinstance(x, list) else [x]):\n"
      "                    print(s.encode('utf-8', 'surrogateescape').hex())\n"
      "            else:\n"
      "                walk(x)\n"
      "    elif isinstance(v, list):\n"
      "        for x in v: walk(x)\n"
      "walk(json.load(open(sys.argv[1], encoding='utf-8')))\n";
  const CliRun run = runProgram(fixture.dir().path(), "python3", {"-c", script, file, key});
  EXPECT_EQ(run.status, 0) << run.err << json;
  std::vector<std::string> out = lines(run.out);
  std::sort(out.begin(), out.end());
  return out;
}

class CliNamesTest : public ::testing::Test {
 protected:
  void SetUp() override { fixture.writeTags({{-1, "c"}, {-1, "and"}, {-1, "("}, {-1, "a b"}}); }
  CliFixture fixture;
};

TEST_F(CliNamesTest, ABadNameIsSkippedAndSaidWhileTheRestOfTheBatchIsDone) {
  const std::string notUtf8 = fixture.makeFile("bad\xff.txt", "bad");
  const std::string noGbk = fixture.makeFile("😀.txt", "smile");
  const std::string good = fixture.makeFile("good.txt", "good");
  CliRun run = fixture.run({"tag", "-t", "c", notUtf8, noGbk, good});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("不是有效的UTF-8"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("bad\\xff.txt"), std::string::npos) << run.err;  // shown escaped
  EXPECT_NE(run.err.find("无法用GBK表示"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("😀.txt"), std::string::npos) << run.err;
  ASSERT_EQ(fixture.fileTags().size(), 1u);
  EXPECT_EQ(std::get<1>(fixture.fileTags()[0]), good);

  // Found by content, the same names need no GBK form at all.
  fixture.writeFileTags({{fingerprintOf(good), good, "c+"},
                         {fingerprintOf(notUtf8), "/elsewhere/bad.txt", "c+"},
                         {fingerprintOf(noGbk), "/elsewhere/smile.txt", "and+"}});
  run = fixture.run({"tags", notUtf8, noGbk, good});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lines(run.out).size(), 3u) << run.out;
  EXPECT_NE(run.out.find(noGbk + ": and+"), std::string::npos) << run.out;
  run = fixture.run({"untag", notUtf8, noGbk});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fixture.fileTags().size(), 1u);
}

TEST_F(CliNamesTest, JsonParsesForEveryNameAndGivesItsBytesBack) {
  std::vector<std::string> expected;
  std::vector<std::string> paths;
  for (const std::string& name : hostileNames()) {
    const std::string path = fixture.makeFile("d/" + name, "same for all");
    paths.push_back(path);
    expected.push_back(hex(path));
  }
  std::sort(expected.begin(), expected.end());
  CliRun run = fixture.run({"untagged", "--json", fixture.dir().file("d")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(jsonStrings(fixture, run.out, "path"), expected);
  run = fixture.run({"dupes", "--json", fixture.dir().file("d")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(jsonStrings(fixture, run.out, "files"), expected);
  std::vector<std::string> tagsArgs = {"tags", "--json"};
  tagsArgs.insert(tagsArgs.end(), paths.begin(), paths.end());
  run = fixture.run(tagsArgs);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(jsonStrings(fixture, run.out, "file"), expected);

  // Stored paths with control characters and bytes that are no GBK: files and missing.
  std::vector<FileTagRow> rows;
  std::vector<std::string> storedExpected;
  for (const std::string& name : {std::string("/x/line\nbreak"), std::string("/x/q\"\\\t"),
                                  std::string("/x/\x1b[0m"), std::string("/x/\xff\xff")}) {
    rows.emplace_back("h" + std::to_string(rows.size()), name, "c+");
    // Bytes that are not GBK are shown as U+FFFD.
    std::string shown;
    for (char ch : name)
      shown +=
          static_cast<unsigned char>(ch) == 0xFF ? std::string("\xEF\xBF\xBD") : std::string(1, ch);
    storedExpected.push_back(hex(shown));
  }
  std::sort(storedExpected.begin(), storedExpected.end());
  fixture.writeRawFileTags(rows);
  run = fixture.run({"files", "--json", "c"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string list = "{\"path\":" + run.out + "}";
  EXPECT_EQ(jsonStrings(fixture, list, "path"), storedExpected);
  run = fixture.run({"missing", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(jsonStrings(fixture, run.out, "path"), storedExpected);
}

// Through a pseudo-terminal a name with a line break or an escape sequence is shown as the
// shell would take it back; piped it is as it is.
TEST_F(CliNamesTest, ControlCharactersAreEscapedOnATerminalOnly) {
  const std::string longPath = "/" + std::string(299, 'p');
  fixture.writeRawFileTags(
      {{"h1", "/x/line\nbreak", "c+"}, {"h2", "/x/\x1b[31mred", "c+"}, {"h3", "/short", "c+"}});
  // Another program stored a 路径 longer than its field.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((fixture.dataDir() + "/filetag.edb").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, ("UPDATE records SET f2 = '" + longPath + "' WHERE id = 3").c_str(),
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  const CliRun piped = fixture.run({"files", "c"});
  ASSERT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, "/x/line\nbreak\n/x/\x1b[31mred\n" + longPath + "\n");
  const CliRun terminal =
      runProgram(fixture.dir().path(), "python3",
                 {"-c", "import pty, sys; sys.exit(pty.spawn(sys.argv[1:]) >> 8)", MIROVANE_CLI,
                  "--data", fixture.dataDir(), "files", "c"});
  EXPECT_NE(terminal.out.find("$'/x/line\\nbreak'"), std::string::npos) << terminal.out;
  EXPECT_NE(terminal.out.find("$'/x/\\e[31mred'"), std::string::npos) << terminal.out;
  EXPECT_EQ(terminal.out.find('\x1b'), std::string::npos) << terminal.out;
  EXPECT_NE(terminal.out.find(longPath), std::string::npos);  // shown as stored, not cut
}

TEST_F(CliNamesTest, ABackslashMakesAQueryWordATag) {
  fixture.writeFileTags({{"h1", "/a", "and+(+"}, {"h2", "/b", "c+"}});
  struct Case {
    std::vector<std::string> query;
    int status;
    std::string out;
  };
  const Case cases[] = {
      {{"\\and"}, 0, "/a\n"},      {{"\\("}, 0, "/a\n"}, {{"\\and", "or", "c"}, 0, "/a\n/b\n"},
      {{"not", "\\("}, 0, "/b\n"}, {{"and"}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query[0]);
    std::vector<std::string> args = {"files"};
    args.insert(args.end(), c.query.begin(), c.query.end());
    const CliRun run = fixture.run(args);
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.out);
  }
}

// Completion run in bash: every word it offers, typed after what was typed so far (and the
// closing quote), is passed back by the shell as the tag itself.
TEST_F(CliNamesTest, CompletionOffersWordsTheShellPassesBackIntact) {
  fixture.writeTags({{-1, "a b"},
                     {-1, " lead"},
                     {-1, "it's"},
                     {-1, "say \"hi\" $x"},
                     {-1, "and"},
                     {-1, "("},
                     {-1, "c"}});
  // Prints, NUL-separated, each offered word as the shell reads it back.
  auto complete = [&](const std::string& words, const std::string& typed) {
    const std::string script =
        "source '" MIROVANE_COMPLETION "'; COMP_WORDS=(\"$CLI\" --data \"$DATA\" " + words + " " +
        typed +
        "); COMP_CWORD=$((${#COMP_WORDS[@]}-1)); _mirovane_cli; "
        "q=${COMP_WORDS[COMP_CWORD]:0:1}; [[ $q == \"'\" || $q == '\"' ]] || q=''; "
        "for r in \"${COMPREPLY[@]}\"; do eval \"printf '%s\\\\0' $q$r$q\"; done";
    const CliRun run = fixture.bash(script);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t end; (end = run.out.find('\0', start)) != std::string::npos; start = end + 1)
      out.push_back(run.out.substr(start, end - start));
    std::sort(out.begin(), out.end());
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(complete("tag -t", "''"),
            (V{" lead", "(", "a b", "and", "c", "it's", "say \"hi\" $x"}));
  EXPECT_EQ(complete("tag -t", "\"'a\""), (V{"a b", "and"}));
  EXPECT_EQ(complete("tag -t", "\"'i\""), (V{"it's"}));
  EXPECT_EQ(complete("tag -t", "'\"s'"), (V{"say \"hi\" $x"}));
  EXPECT_EQ(complete("tag -t", "'\\ '"), (V{" lead"}));
  // Query words once; the tags that read as query words with their backslash.
  EXPECT_EQ(complete("files c", "''"), (V{" lead", "(", ")", "\\(", "\\and", "a b", "and", "c",
                                          "it's", "not", "or", "say \"hi\" $x"}));
  EXPECT_EQ(complete("files", "'\\\\a'"), (V{"\\and"}));
}

}  // namespace
}  // namespace mirovane::testing
