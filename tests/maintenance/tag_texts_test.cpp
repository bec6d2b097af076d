// Telling whether a tag string is made of a tree's tag texts.
#include "maintenance/tag_texts.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "library/schema.h"

namespace mirovane::maintenance {
namespace {

struct Case {
  const char* name;
  std::string tags;
  bool cut;
  bool composed;
};

TEST(TagTextsTest, TagStringsAreComposedOfWholeOrCutTexts) {
  const auto width = static_cast<std::size_t>(schema::kTagsWidth);
  // 22 bytes: the tag table keeps its first 20, a tag string the whole text.
  const std::string longText = "abcdefghijklmnopqrstuv";
  const std::vector<std::string> texts = {"alpha", "beta", "c+d", "alpha", longText.substr(0, 20)};
  const TagTexts tree(texts);
  // Whole texts up to two bytes before the width; the last two bytes start one more.
  std::string full;
  while (full.size() + 6 <= width - 2)
    full += "alpha+";
  full.resize(width - 2, 'x');
  full.replace(full.rfind('+') + 1, std::string::npos, "");
  const Case cases[] = {
      {"empty", "", false, true},
      {"two texts", "alpha+beta+", false, true},
      {"a text with a plus", "c+d+alpha+", false, true},
      {"half of a text with a plus", "d+", false, false},
      {"no closing plus", "alpha+beta", false, false},
      {"unknown text", "alpha+gamma+", false, false},
      {"a long text whole, as the tree has it", longText + "+", false, true},
      {"a long text as the tag table keeps it", longText.substr(0, 20) + "+", false, true},
      {"a long text's first 19 bytes", longText.substr(0, 19) + "+", false, false},
      {"cut at the width inside a text", full + "be", true, true},
      {"cut at the width inside no text", full + "bx", true, false},
      {"cut inside a text, not said to be cut", full + "be", false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(tree.composes(c.tags, c.cut), c.composed) << c.name;
  EXPECT_TRUE(tree.startsTag("bet"));
  EXPECT_TRUE(tree.startsTag("c+"));
  EXPECT_FALSE(tree.startsTag("gam"));
  EXPECT_FALSE(TagTexts({}).matches("alpha"));
}

}  // namespace
}  // namespace mirovane::maintenance
