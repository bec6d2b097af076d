// Tag strings read by the tag tree, where tag texts hold "+": adding, removing, renaming and
// merging tags, against a model that keeps what a file holds (its tags and its other text)
// and writes the string from that, never reading one.
#include "cli/tag_edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace mirovane::cli {
namespace {

// A tree whose texts hold "+" and contain one another.
std::vector<TagEntry> tree() {
  return {{-1, 0, "风景"}, {0, 1, "c+d"},  {0, 1, "c"},   {-1, 0, "海"},
          {-1, 0, "海边"}, {-1, 0, "a+b"}, {4, 1, "1+1"}, {-1, 0, "大海"}};
}

// What a file holds, in stored order: a tag index, or (-1) a text that is no tag.
struct Item {
  int tag;
  std::string other;
  bool operator==(const Item&) const = default;
};
using Holding = std::vector<Item>;

std::string write(const Holding& holding) {
  const auto t = tree();
  std::string out;
  for (const Item& item : holding)
    out += (item.tag >= 0 ? t[static_cast<std::size_t>(item.tag)].text : item.other) + "+";
  return out;
}

Holding added(const Holding& holding, std::vector<int> chosen) {
  std::vector<std::string> others;
  for (const Item& item : holding) {
    if (item.tag >= 0)
      chosen.push_back(item.tag);
    else if (std::find(others.begin(), others.end(), item.other) == others.end())
      others.push_back(item.other);
  }
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  Holding out;
  for (int tag : chosen)
    out.push_back({tag, {}});
  for (const std::string& other : others)
    out.push_back({-1, other});
  return out;
}

Holding removed(Holding holding, const std::vector<int>& tags) {
  std::erase_if(holding, [&](const Item& item) {
    return item.tag >= 0 && std::find(tags.begin(), tags.end(), item.tag) != tags.end();
  });
  return holding;
}

// from renamed to a tag text `to` (given as the index it has or, -2, a new text).
std::string renamed(const Holding& holding, int from, const std::string& to) {
  const auto t = tree();
  std::string out;
  bool haveTo = std::any_of(holding.begin(), holding.end(), [&](const Item& item) {
    return item.tag >= 0 && t[static_cast<std::size_t>(item.tag)].text == to;
  });
  for (const Item& item : holding) {
    if (item.tag == from) {
      if (haveTo)
        continue;
      haveTo = true;
      out += to + "+";
      continue;
    }
    out += (item.tag >= 0 ? t[static_cast<std::size_t>(item.tag)].text : item.other) + "+";
  }
  return out;
}

// Holdings whose written strings read back one way only: the other texts are no tag and do
// not join a neighbour into one ("d" after "c" would read as "c+d").
std::vector<Holding> holdings() {
  std::vector<Holding> out = {
      {{1, {}}},
      {{1, {}}, {2, {}}},
      {{0, {}}, {5, {}}, {6, {}}, {-1, "旧"}},
      {{3, {}}, {4, {}}, {7, {}}},
      {{-1, "q"}, {2, {}}, {-1, "旧"}, {1, {}}},
      {{4, {}}, {-1, "海洋"}},
      {},
  };
  std::mt19937 rng(5);
  const std::vector<std::string> others = {"旧", "q", "海洋", "b"};
  for (int n = 0; n < 300; ++n) {
    Holding h;
    const int size = static_cast<int>(rng() % 6);
    for (int k = 0; k < size; ++k) {
      if (rng() % 4 == 0)
        h.push_back({-1, others[rng() % others.size()]});
      else
        h.push_back({static_cast<int>(rng() % tree().size()), {}});
    }
    // A tag a file holds is held once.
    Holding unique;
    for (const Item& item : h) {
      if (item.tag < 0 || std::find(unique.begin(), unique.end(), item) == unique.end())
        unique.push_back(item);
    }
    out.push_back(unique);
  }
  return out;
}

TEST(TagEdit, ReadingGivesTheTagsAndOtherTextBack) {
  const auto t = tree();
  for (const Holding& holding : holdings()) {
    const std::string stored = write(holding);
    SCOPED_TRACE(stored);
    const std::vector<TagPiece> pieces = readTagString(t, stored);
    ASSERT_EQ(pieces.size(), holding.size());
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      EXPECT_EQ(pieces[k].tag, holding[k].tag);
      if (holding[k].tag < 0) {
        EXPECT_EQ(pieces[k].text, holding[k].other);
      }
    }
    EXPECT_EQ(joinPieces(pieces), stored);
  }
}

TEST(TagEdit, AddRemoveRenameAndMergeFollowTheModel) {
  const auto t = tree();
  std::mt19937 rng(9);
  for (const Holding& holding : holdings()) {
    const std::string stored = write(holding);
    SCOPED_TRACE(stored);
    const std::vector<int> chosen = {static_cast<int>(rng() % t.size()),
                                     static_cast<int>(rng() % t.size())};
    EXPECT_EQ(addedTagString(t, stored, chosen), write(added(holding, chosen)));
    EXPECT_EQ(removedTagString(t, stored, {chosen[0]}), write(removed(holding, {chosen[0]})));

    const int from = static_cast<int>(rng() % t.size());
    // A rename to a new text, and a merge into another tag.
    const bool holds = std::any_of(holding.begin(), holding.end(),
                                   [&](const Item& item) { return item.tag == from; });
    const auto rename = renamedTagString(t, stored, t[static_cast<std::size_t>(from)].text, "新");
    EXPECT_EQ(rename.has_value(), holds);
    if (rename) {
      EXPECT_EQ(*rename, renamed(holding, from, "新"));
    }
    const int into =
        (from + 1 + static_cast<int>(rng() % (t.size() - 1))) % static_cast<int>(t.size());
    const auto merge = renamedTagString(t, stored, t[static_cast<std::size_t>(from)].text,
                                        t[static_cast<std::size_t>(into)].text);
    if (holds) {
      EXPECT_EQ(merge.value_or("(none)"),
                renamed(holding, from, t[static_cast<std::size_t>(into)].text));
    }
  }
}

// The cases the rules are there for, spelled out.
TEST(TagEdit, TagsHoldingPlusAndTagsHoldingOtherTagsStayWhole) {
  const auto t = tree();
  struct Case {
    std::string stored, from, to, expected;
  };
  const Case cases[] = {
      {"c+d+", "c", "新", "(none)"},         // c+d merely starts with c
      {"c+d+c+", "c", "新", "c+d+新+"},      // only the whole tag c
      {"海边+大海+", "海", "洋", "(none)"},  // texts that contain 海
      {"海+海边+", "海", "海边", "海边+"},   // merged into a tag the string has
      {"a+b+1+1+", "a+b", "x", "x+1+1+"},
      {"旧+c+d", "c+d", "x", "(none)"},  // an open last piece (a cut string) is no tag
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    EXPECT_EQ(renamedTagString(t, c.stored, c.from, c.to).value_or("(none)"), c.expected);
  }
  // Where "c" and "d" are tags as well as "c+d", "c+d+" reads as the one tag.
  auto withD = t;
  withD.push_back({-1, 0, "d"});
  const auto pieces = readTagString(withD, "c+d+");
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_EQ(pieces[0].tag, 1);
  EXPECT_EQ(addedTagString(t, "c+d+", {2}), "c+d+c+");
  EXPECT_EQ(removedTagString(t, "c+d+c+", {2}), "c+d+");
}

// A tree without "+" in its texts reads and renames by a shorter way; it must agree with the
// same model.
TEST(TagEdit, APlainTreeRenamesAndMergesAsTheModelSays) {
  const std::vector<TagEntry> plain = {
      {-1, 0, "海"}, {-1, 0, "海边"}, {-1, 0, "大海"}, {0, 1, "山"}, {-1, 0, "x"}};
  const std::vector<std::string> others = {"旧", "q", "海洋"};
  std::mt19937 rng(3);
  for (int n = 0; n < 400; ++n) {
    // What the file holds: tag indices (each once) or other texts; written with "+".
    std::vector<std::pair<int, std::string>> holding;
    for (int k = static_cast<int>(rng() % 6); k > 0; --k) {
      const int tag = rng() % 4 == 0 ? -1 : static_cast<int>(rng() % plain.size());
      const bool again = std::any_of(holding.begin(), holding.end(), [&](const auto& item) {
        return tag >= 0 && item.first == tag;
      });
      if (!again)
        holding.emplace_back(tag, tag >= 0 ? plain[static_cast<std::size_t>(tag)].text
                                           : others[rng() % others.size()]);
    }
    std::string stored;
    for (const auto& item : holding)
      stored += item.second + "+";
    const bool cut = rng() % 5 == 0;  // a string cut inside its last piece
    if (cut)
      stored += "海";
    SCOPED_TRACE(stored);
    const int from = static_cast<int>(rng() % plain.size());
    const int into = static_cast<int>(rng() % plain.size());
    const std::string& fromText = plain[static_cast<std::size_t>(from)].text;
    for (const std::string& to : {std::string("新"), plain[static_cast<std::size_t>(into)].text}) {
      if (to == fromText)
        continue;
      const bool toIsTag = to != "新";
      bool haveTo = std::any_of(holding.begin(), holding.end(), [&](const auto& item) {
        return toIsTag && item.first >= 0 && item.second == to;
      });
      bool holds = false;
      std::string expected;
      for (const auto& item : holding) {
        if (item.first == from) {
          holds = true;
          if (!haveTo)
            expected += to + "+";
          haveTo = true;
        } else {
          expected += item.second + "+";
        }
      }
      if (cut)
        expected += "海";
      EXPECT_EQ(renamedTagString(plain, stored, fromText, to).value_or("(none)"),
                holds ? expected : "(none)");
    }
  }
}

}  // namespace
}  // namespace mirovane::cli
