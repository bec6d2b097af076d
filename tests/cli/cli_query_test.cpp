// mirovane-cli files: queries against an evaluation written apart from the tool's parser.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>

#include "tests/cli/cli_fixture.h"
#include "tests/support/gbk.h"

namespace mirovane::testing {
namespace {

// True when needle occurs in hay at a position reached by stepping whole characters (every
// byte of 0x80 and above takes its next byte with it).
bool occursAtCharacter(const std::string& hay, const std::string& needle) {
  if (hay.empty())
    return false;
  for (std::size_t i = 0; i < hay.size();
       i += (static_cast<unsigned char>(hay[i]) >= 0x80 ? 2 : 1)) {
    if (hay.compare(i, needle.size(), needle) == 0 && i + needle.size() <= hay.size())
      return true;
  }
  return false;
}

// Shunting-yard over the tokens with an "and" put between two adjacent operands, evaluated
// on one tag string.
bool expected(const std::vector<std::string>& query, const std::string& tagsUtf8) {
  const std::string tags = gbk(tagsUtf8);
  auto isOperand = [](const std::string& t) {
    return t != "and" && t != "or" && t != "not" && t != "(" && t != ")";
  };
  std::vector<std::string> tokens;
  for (const std::string& t : query) {
    if (!tokens.empty()) {
      const std::string& prev = tokens.back();
      const bool prevEnds = isOperand(prev) || prev == ")";
      const bool nextStarts = isOperand(t) || t == "(" || t == "not";
      if (prevEnds && nextStarts)
        tokens.push_back("and");
    }
    tokens.push_back(t);
  }
  auto precedence = [](const std::string& op) { return op == "not" ? 3 : op == "and" ? 2 : 1; };
  std::vector<std::string> output, ops;
  for (const std::string& t : tokens) {
    if (isOperand(t)) {
      output.push_back(t);
    } else if (t == "(") {
      ops.push_back(t);
    } else if (t == ")") {
      while (ops.back() != "(") {
        output.push_back(ops.back());
        ops.pop_back();
      }
      ops.pop_back();
    } else {
      // not is unary and right-associative: it never pops an earlier not.
      while (!ops.empty() && ops.back() != "(" &&
             (precedence(ops.back()) > precedence(t) ||
              (precedence(ops.back()) == precedence(t) && t != "not"))) {
        output.push_back(ops.back());
        ops.pop_back();
      }
      ops.push_back(t);
    }
  }
  while (!ops.empty()) {
    output.push_back(ops.back());
    ops.pop_back();
  }
  std::vector<bool> stack;
  for (const std::string& t : output) {
    if (isOperand(t)) {
      stack.push_back(occursAtCharacter(tags, gbk(t)));
    } else if (t == "not") {
      stack.back() = !stack.back();
    } else {
      const bool r = stack.back();
      stack.pop_back();
      stack.back() = t == "and" ? (stack.back() && r) : (stack.back() || r);
    }
  }
  if (stack.size() != 1)
    throw std::logic_error("bad test query");
  return stack.back();
}

// Tag strings chosen so that every case below tells some records apart. 风景 is B7E7 BEB0,
// so 缇 (E7BE) lies across its two characters: found only by a search that ignores
// character starts.
const std::vector<std::string> kTagStrings = {
    "风景+2024+", "风景+2023+草稿+", "人物+2024+", "人物+风景+",      "", "风景区+旅行+",
    "Abc+",       "abc+d+",          "草稿+",      "家庭+2023+人物+",
};

class CliQueryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::vector<FileTagRow> rows;
    for (std::size_t i = 0; i < kTagStrings.size(); ++i) {
      rows.emplace_back(std::string(31, 'a') + char('a' + i), "/照片/" + std::to_string(i) + ".jpg",
                        kTagStrings[i]);
    }
    fixture.writeFileTags(rows);
    fixture.writeTags({{-1, "风景"}, {-1, "人物"}, {-1, "2023"}, {-1, "2024"}, {-1, "草稿"}});
  }

  std::vector<std::string> expectedPaths(const std::vector<std::string>& query) const {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < kTagStrings.size(); ++i) {
      if (expected(query, kTagStrings[i]))
        paths.push_back("/照片/" + std::to_string(i) + ".jpg");
    }
    return paths;
  }

  CliFixture fixture;
};

TEST_F(CliQueryTest, QueriesMatchAnIndependentEvaluation) {
  const std::vector<std::vector<std::string>> cases = {
      {"风景"},
      {"风景", "2024"},         // adjacency is and
      {"风景", "and", "2024"},  // the same, spelt out
      {"风景", "or", "人物"},
      {"not", "风景"},
      {"not", "not", "风景"},
      {"风景", "not", "草稿"},
      {"风景", "or", "人物", "2024"},  // and binds tighter than or
      {"(", "风景", "or", "人物", ")", "2024"},
      {"(", "(", "2023", ")", "or", "(", "旅行", ")", ")", "not", "家庭"},
      {"not", "(", "风景", "or", "人物", ")"},
      {"缇"},         // only inside 风景, across its characters
      {"not", "缇"},  // so every record but the empty one
      {"景"},         // a whole second character does match
      {"Abc"},        // case-sensitive
      {"c+d"},        // a term holding "+" spans two tags
      {"风景区"},     // longer than a tag: only the record with it
      {"无此标签"},   // a term that is no tag: matches nothing
      {"无此标签", "or", "草稿"},
  };
  for (const auto& query : cases) {
    std::string shown;
    for (const auto& t : query)
      shown += t + " ";
    SCOPED_TRACE(shown);
    std::vector<std::string> args = {"files"};
    args.insert(args.end(), query.begin(), query.end());
    const CliRun run = fixture.run(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lines(run.out), expectedPaths(query));
  }
}

TEST_F(CliQueryTest, CountNulAndJsonOutputs) {
  CliRun run = fixture.run({"files", "--count", "风景"});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::to_string(expectedPaths({"风景"}).size()) + "\n");

  run = fixture.run({"files", "-0", "人物"});
  ASSERT_EQ(run.status, 0);
  std::string nulSeparated;
  for (const std::string& path : expectedPaths({"人物"}))
    nulSeparated += path + '\0';
  EXPECT_EQ(run.out, nulSeparated);
  EXPECT_EQ(run.out.find('\n'), std::string::npos);

  run = fixture.run({"files", "--json", "草稿", "2023"});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "[\n \"/照片/1.jpg\"\n]\n");
}

TEST_F(CliQueryTest, UnknownTermIsSearchedAsTextWithANote) {
  const CliRun run = fixture.run({"files", "旅行"});
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(lines(run.out), std::vector<std::string>{"/照片/5.jpg"});
  EXPECT_NE(run.err.find("旅行"), std::string::npos);
}

TEST_F(CliQueryTest, MalformedQueriesAreUsageErrors) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"and", "风景"},
      {"风景", "or"},
      {"(", "风景"},
      {"风景", ")"},
      {"not"},
      {"(", ")"},
      {"风景", "and", "or", "人物"},
  };
  for (const auto& query : bad) {
    std::vector<std::string> args = {"files"};
    args.insert(args.end(), query.begin(), query.end());
    const CliRun run = fixture.run(args);
    EXPECT_EQ(run.status, 2) << args.size();
    EXPECT_TRUE(run.out.empty());
    EXPECT_FALSE(run.err.empty());
  }
}

// A table file large enough to be searched in several slices at once (over 16 MB) still lists
// its paths in table order, in every output form.
TEST(CliLargeQueryTest, SlicesJoinInTableOrder) {
  CliFixture fixture;
  constexpr int kRecords = 120000;
  const std::string padding(150, 'p');
  std::vector<FileTagRow> rows;
  std::vector<std::string> expected;
  for (int i = 0; i < kRecords; ++i) {
    const bool hit = i % 7 == 3 || i == kRecords - 1;
    const std::string path = "/" + padding + "/" + std::to_string(i);
    rows.emplace_back(std::to_string(i), path, hit ? "甲+乙+" : "甲+");
    if (hit)
      expected.push_back(path);
  }
  fixture.writeFileTags(rows);
  ASSERT_GT(std::filesystem::file_size(fixture.dataDir() + "/filetag.edb"), 16u << 20);

  const CliRun run = fixture.run({"files", "乙"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(lines(run.out), expected);
  std::string json = "[";
  for (std::size_t i = 0; i < expected.size(); ++i)
    json += (i ? ",\n \"" : "\n \"") + expected[i] + "\"";
  json += "\n]\n";
  EXPECT_EQ(fixture.run({"files", "--json", "乙"}).out, json);
  EXPECT_EQ(fixture.run({"files", "--count", "not", "乙"}).out,
            std::to_string(kRecords - expected.size()) + "\n");
}

}  // namespace
}  // namespace mirovane::testing
