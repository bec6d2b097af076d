// The tag-string rules the search applies, and the path helpers the handlers build paths with.
// No Qt.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tagging/paths.h"
#include "tagging/tag_string.h"

namespace mirovane::tagging {
namespace {

struct MatchCase {
  const char* name;
  std::string tagString;
  std::vector<std::string> terms;
  bool expected;
};

TEST(TagStringMatches, FollowsTheSearchRules) {
  // A term is looked up in the whole string, pluses included, so "a+b" is found across two tags. A
  // match may start only where a character starts: D7 F7 begins at byte 2 of B9 A4 D7 F7 and
  // counts, while 41 at byte 1 of 81 41 does not.
  const MatchCase cases[] = {
      {"exact tag", "abc+", {"abc"}, true},
      {"term is part of a longer tag", "abc+", {"ab"}, true},
      {"plus joins two tags", "a+b+", {"a+b"}, true},
      {"case matters", "abc+", {"Abc"}, false},
      {"all terms must occur", "a+b+", {"a", "z"}, false},
      {"every term occurs", "x+a+y+", {"y", "a"}, true},
      // 丄 is 0x81 0x41: its second byte is "A" but a match cannot start there.
      {"second byte of a double-byte character", "\x81\x41+", {"A"}, false},
      {"same letter after the double-byte character", "\x81\x41\x41+", {"A"}, true},
      {"double-byte term", "\xB9\xA4\xD7\xF7+", {"\xD7\xF7"}, true},
      {"empty term in a non-empty string", "a+", {""}, true},
      {"empty term in an empty string", "", {""}, false},
      {"any term in an empty string", "", {"a"}, false},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tagStringMatches(c.tagString, c.terms), c.expected);
  }
}

TEST(BuildTagString, AppendsPlusAfterEveryText) {
  EXPECT_EQ(buildTagString({"A", "B", "C"}), "A+B+C+");
  // A plus inside a text is not escaped and an empty text still adds its own plus, so {"a", "b",
  // ""} would give the same "a+b++".
  EXPECT_EQ(buildTagString({"a+b", ""}), "a+b++");
}

TEST(Paths, JoinNeverDoublesTheSeparator) {
  EXPECT_EQ(joinPath(std::string_view("/"), "a.txt"), "/a.txt");
  EXPECT_EQ(joinPath(std::string_view("/home/u"), "a.txt"), "/home/u/a.txt");
  EXPECT_EQ(joinPath(std::string_view("/home/u/"), "a.txt"), "/home/u/a.txt");
}

TEST(Paths, NameAndFolderParts) {
  struct Case {
    const char* path;
    const char* name;
    const char* folder;
  };
  // The folder keeps its closing slash, so folder followed by name gives the path back in each
  // case, also where one of the two is empty.
  const Case cases[] = {
      {"/dir/a.txt", "a.txt", "/dir/"},
      {"/dir/sub/", "", "/dir/sub/"},
      {"/a", "a", "/"},
      {"plain", "plain", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(fileNamePart(c.path), c.name);
    EXPECT_EQ(folderPart(c.path), c.folder);
  }
}

}  // namespace
}  // namespace mirovane::tagging
