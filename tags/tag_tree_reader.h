// The tag tree as the window shows it after loading the tag table, without Qt: the tags in
// depth-first pre-order, so that a tag's position is its tag index. For tools that read the
// tags but do not edit them. Pure functions over their arguments; thread-compatible.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace mirovane {

// One tag at its tag index.
struct TagEntry {
  int parent = -1;   // tag index of the parent; -1 for a top-level tag
  int depth = 0;     // 0 for a top-level tag
  std::string text;  // GBK, as stored
};

// One record of the tag table as loading takes it: 父ID and 标签内容.
struct TagRecord {
  std::int32_t parent = -1;
  std::string text;
};

// Rebuilds the tree from records taken in table order: each is appended as the last child of
// the tag whose index is its parent at that moment, or as the last top-level tag when no tag
// has that index yet. The result is in tag index order.
std::vector<TagEntry> buildTagTree(std::span<const TagRecord> records);

}  // namespace mirovane
