// The Qt-free core of the tag library: rebuilding the tree from table records (hostile parent
// numbers included), and the compact arrays checked against a plain tree through a long run
// of random edits. No Qt.
#include <algorithm>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tags/tag_nodes.h"
#include "tags/tag_tree_reader.h"

namespace mirovane {
namespace {

struct Shown {
  int parent;
  int depth;
  std::string text;
  bool operator==(const Shown&) const = default;
};

void PrintTo(const Shown& s, std::ostream* os) {
  *os << "{" << s.parent << "," << s.depth << "," << s.text << "}";
}

std::vector<Shown> shown(const std::vector<TagEntry>& tree) {
  std::vector<Shown> out;
  for (const TagEntry& e : tree)
    out.push_back({e.parent, e.depth, e.text});
  return out;
}

TEST(BuildTagTree, PlacesEachRecordUnderTheTagItsParentNumberNamesAtThatMoment) {
  struct Case {
    const char* name;
    std::vector<TagRecord> records;
    std::vector<Shown> expected;
  };
  const Case cases[] = {
      {"empty", {}, {}},
      {"saved order",
       {{-1, "a"}, {0, "b"}, {1, "c"}, {-1, "d"}},
       {{-1, 0, "a"}, {0, 1, "b"}, {1, 2, "c"}, {-1, 0, "d"}}},
      // A child of an earlier tag goes to the end of that tag's sub-tree, before later tags.
      {"late child", {{-1, "a"}, {-1, "b"}, {0, "c"}}, {{-1, 0, "a"}, {0, 1, "c"}, {-1, 0, "b"}}},
      // The number names a position in the tree as built so far, not a record.
      {"parent by position",
       {{-1, "a"}, {-1, "b"}, {0, "c"}, {2, "d"}},
       {{-1, 0, "a"}, {0, 1, "c"}, {-1, 0, "b"}, {2, 1, "d"}}},
      {"forward, self and far numbers are top level",
       {{5, "a"}, {1, "b"}, {-7, "c"}, {2147483647, "d"}},
       {{-1, 0, "a"}, {-1, 0, "b"}, {-1, 0, "c"}, {-1, 0, "d"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown(buildTagTree(c.records)), c.expected);
  }
}

// A plain tree to hold the compact arrays to: children lists by value, pre-order by walking.
struct PlainTree {
  struct Node {
    int parent;
    std::vector<int> kids;
    std::string text;
  };
  std::vector<Node> nodes{{-1, {}, ""}};  // 0: the root; removed nodes keep their slot
  std::vector<int> order() const {
    std::vector<int> out;
    walk(0, out);
    return out;
  }
  void walk(int id, std::vector<int>& out) const {
    for (int kid : nodes[static_cast<std::size_t>(id)].kids) {
      out.push_back(kid);
      walk(kid, out);
    }
  }
};

// The tree's rows as the window shows them: each tag's parent position and text, in order.
std::vector<std::pair<int, std::string>> rowsOf(const TagNodes& tags) {
  std::vector<std::pair<int, std::string>> out;
  for (int k = 0; k < tags.tagCount(); ++k) {
    const int id = tags.idAt(k);
    const int parent = tags.parentOf(id);
    out.emplace_back(parent == TagNodes::kRoot ? -1 : tags.indexOf(parent),
                     std::string(tags.textOf(id)));
  }
  return out;
}

std::vector<std::pair<int, std::string>> rowsOf(const PlainTree& plain) {
  const std::vector<int> order = plain.order();
  std::vector<int> position(plain.nodes.size(), -1);
  for (std::size_t k = 0; k < order.size(); ++k)
    position[static_cast<std::size_t>(order[k])] = static_cast<int>(k);
  std::vector<std::pair<int, std::string>> out;
  for (int id : order) {
    const PlainTree::Node& node = plain.nodes[static_cast<std::size_t>(id)];
    out.emplace_back(node.parent == 0 ? -1 : position[static_cast<std::size_t>(node.parent)],
                     node.text);
  }
  return out;
}

TEST(TagNodes, RandomEditsKeepTheSameTreeAsAPlainOne) {
  std::mt19937 random(20261225);
  TagNodes tags;
  PlainTree plain;
  std::vector<int> plainIdOf{0};  // plain node -> TagNodes id
  for (int step = 0; step < 3000; ++step) {
    const std::vector<int> order = plain.order();
    const int op = static_cast<int>(random() % 10);
    const std::string text = "t" + std::to_string(step) + std::string(random() % 30, 'x');
    if (op < 4 || order.empty()) {
      // Insert at a random row of a random tag (or the root).
      const int parent = order.empty() || random() % 4 == 0 ? 0 : order[random() % order.size()];
      const std::size_t kidCount = plain.nodes[static_cast<std::size_t>(parent)].kids.size();
      const int row = static_cast<int>(random() % (kidCount + 1));
      const int id = tags.insertChild(plainIdOf[static_cast<std::size_t>(parent)], row, text);
      plain.nodes.push_back({parent, {}, text});
      plainIdOf.push_back(id);
      auto& kids = plain.nodes[static_cast<std::size_t>(parent)].kids;
      kids.insert(kids.begin() + row, static_cast<int>(plain.nodes.size() - 1));
    } else if (op < 6) {
      // Append after the tag at a random position, as adding a tag does.
      const int index = static_cast<int>(random() % (order.size() + 1)) - 1;
      const TagNodes::Place place = tags.appendPlace(index);
      const int parent = index < 0 ? 0 : order[static_cast<std::size_t>(index)];
      const int id = tags.appendAt(place, text);
      plain.nodes.push_back({parent, {}, text});
      plainIdOf.push_back(id);
      plain.nodes[static_cast<std::size_t>(parent)].kids.push_back(
          static_cast<int>(plain.nodes.size() - 1));
      EXPECT_EQ(tags.indexOf(id), place.index);
    } else if (op < 8) {
      // Remove a random tag with its sub-tree.
      const int victim = order[random() % order.size()];
      const int parent = plain.nodes[static_cast<std::size_t>(victim)].parent;
      auto& kids = plain.nodes[static_cast<std::size_t>(parent)].kids;
      const auto at = std::find(kids.begin(), kids.end(), victim);
      tags.removeChild(plainIdOf[static_cast<std::size_t>(parent)],
                       static_cast<int>(at - kids.begin()));
      kids.erase(at);
      // Removed ids may be reused: forget them on the plain side.
      std::vector<int> gone{victim};
      for (std::size_t g = 0; g < gone.size(); ++g) {
        for (int kid : plain.nodes[static_cast<std::size_t>(gone[g])].kids)
          gone.push_back(kid);
        plainIdOf[static_cast<std::size_t>(gone[g])] = -1;
      }
    } else if (op < 9) {
      const int id = order[random() % order.size()];
      tags.setText(plainIdOf[static_cast<std::size_t>(id)], text);
      plain.nodes[static_cast<std::size_t>(id)].text = text;
    } else {
      tags.compact();
    }
    ASSERT_EQ(tags.tagCount(), static_cast<int>(plain.order().size())) << "step " << step;
    if (step % 50 == 0 || step > 2950) {
      ASSERT_EQ(rowsOf(tags), rowsOf(plain)) << "step " << step;
    }
  }
  tags.clear();
  EXPECT_EQ(tags.tagCount(), 0);
  EXPECT_EQ(tags.idAt(0), -1);
}

}  // namespace
}  // namespace mirovane
