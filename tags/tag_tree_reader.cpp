#include "tags/tag_tree_reader.h"

namespace mirovane {

std::vector<TagEntry> buildTagTree(std::span<const TagRecord> records) {
  // Nodes in insertion order; `order` holds them in pre-order. Inserting a child at the end of
  // its parent's sub-tree keeps `order` a pre-order, and the sub-tree sizes say where that end
  // lies. Saved tables add every tag at the end, so the insert is almost always an append.
  struct Node {
    int parent;  // node number, -1 for top level
    int depth;
    int subtreeSize;
  };
  std::vector<Node> nodes;
  std::vector<int> order;
  nodes.reserve(records.size());
  order.reserve(records.size());
  for (const TagRecord& record : records) {
    const int number = static_cast<int>(nodes.size());
    const bool hasParent =
        record.parent >= 0 && static_cast<std::size_t>(record.parent) < order.size();
    if (!hasParent) {
      nodes.push_back({-1, 0, 1});
      order.push_back(number);
      continue;
    }
    const int parentNode = order[static_cast<std::size_t>(record.parent)];
    const std::size_t at = static_cast<std::size_t>(record.parent) +
                           static_cast<std::size_t>(nodes[parentNode].subtreeSize);
    nodes.push_back({parentNode, nodes[parentNode].depth + 1, 1});
    for (int p = parentNode; p >= 0; p = nodes[p].parent)
      ++nodes[p].subtreeSize;
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), number);
  }

  std::vector<int> indexOf(nodes.size());
  for (std::size_t k = 0; k < order.size(); ++k)
    indexOf[static_cast<std::size_t>(order[k])] = static_cast<int>(k);
  std::vector<TagEntry> tree(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) {
    const Node& node = nodes[static_cast<std::size_t>(order[k])];
    tree[k].parent = node.parent < 0 ? -1 : indexOf[static_cast<std::size_t>(node.parent)];
    tree[k].depth = node.depth;
    tree[k].text = records[static_cast<std::size_t>(order[k])].text;
  }
  return tree;
}

}  // namespace mirovane
