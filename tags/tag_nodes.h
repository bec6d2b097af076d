// The tag tree's shape and contents in compact arrays: per tag its parent, its row among its
// siblings, its children (a range in one shared array), its GBK text (a range in one shared
// buffer) and its tick, plus the depth-first pre-order of the tags. Not thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mirovane {

// Tags are named by ids, which stay the same while a tag exists (an id may be reused after its
// tag is removed). Id 0 is the invisible root: the top-level tags are its children. Ids and
// rows are checked by the callers: a bad one is a precondition failure.
class TagNodes {
 public:
  static constexpr int kRoot = 0;

  TagNodes();

  int tagCount() const { return m_liveCount; }

  int parentOf(int id) const { return m_parent[static_cast<std::size_t>(id)]; }
  int rowOf(int id) const { return m_row[static_cast<std::size_t>(id)]; }
  int childCount(int id) const { return m_kidCount[static_cast<std::size_t>(id)]; }
  int childAt(int id, int row) const {
    return m_kids[m_kidStart[static_cast<std::size_t>(id)] + static_cast<std::size_t>(row)];
  }
  std::string_view textOf(int id) const {
    const auto k = static_cast<std::size_t>(id);
    return std::string_view(m_text).substr(m_textStart[k], m_textSize[k]);
  }
  void setText(int id, std::string_view gbk);
  bool tickedOf(int id) const { return m_ticked[static_cast<std::size_t>(id)] != 0; }
  void setTicked(int id, bool ticked) { m_ticked[static_cast<std::size_t>(id)] = ticked ? 1 : 0; }

  // Inserts a new unticked tag as child number row of parent. Returns its id.
  // REQUIRES: parent names a tag or the root; 0 <= row <= childCount(parent).
  int insertChild(int parent, int row, std::string_view gbk);
  // Removes the child number row of parent with its whole sub-tree.
  // REQUIRES: 0 <= row < childCount(parent).
  void removeChild(int parent, int row);
  // Removes every tag and gives back the memory of the arrays.
  void clear();
  // Packs the shared arrays tight, dropping the room left by moved lists and replaced texts.
  void compact();

  // Pre-order: position (the tree's index) to id and back.
  int idAt(int index) const;  // -1 for no such position
  int indexOf(int id) const;  // REQUIRES: id names a tag

  // As appending a last child to the tag at position parentIndex, or a last top-level tag when
  // parentIndex names none: the parent's id and the new tag's position.
  struct Place {
    int parent;
    int row;
    int index;
  };
  Place appendPlace(int parentIndex) const;
  // Appends at place (from appendPlace, with nothing changed since); keeps the pre-order
  // without a full recount. Returns the new tag's id.
  int appendAt(const Place& place, std::string_view gbk);

 private:
  void ensureOrder() const;
  int newId();
  // Makes room for one more child of id at the end of its list.
  void growKids(int id);

  std::vector<std::int32_t> m_parent;
  std::vector<std::int32_t> m_row;
  std::vector<std::uint32_t> m_kidStart;
  std::vector<std::int32_t> m_kidCount;
  std::vector<std::int32_t> m_kidRoom;  // the capacity of the list at m_kidStart
  std::vector<std::uint32_t> m_textStart;
  std::vector<std::uint32_t> m_textSize;
  std::vector<std::uint8_t> m_ticked;
  std::vector<std::int32_t> m_kids;  // the children lists, each a range
  std::string m_text;                // the texts, each a range
  std::size_t m_deadKids = 0;        // entries of m_kids no list uses
  std::size_t m_deadText = 0;        // bytes of m_text no tag uses
  std::vector<std::int32_t> m_free;  // ids of removed tags
  int m_liveCount = 0;

  // m_order[k] is the id at position k, m_position[id] its position; valid only while
  // m_orderValid.
  mutable std::vector<std::int32_t> m_order;
  mutable std::vector<std::int32_t> m_position;
  mutable bool m_orderValid = true;
};

}  // namespace mirovane
