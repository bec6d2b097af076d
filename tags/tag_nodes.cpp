/*
 * Keeps a tree of texts as parallel arrays indexed by id, with the child lists and the texts as
 * ranges in two shared buffers. A list or text that outgrows its range moves to the end of its
 * buffer and leaves dead room behind, which is counted until a repack copies the live ranges
 * together. Inserting and removing mark the cached pre-order stale, and the next position query
 * rebuilds it. Appending through a place patches that order instead.
 */
#include "tags/tag_nodes.h"

#include <algorithm>

namespace mirovane {

namespace {

// Below this much dead room a repack is not worth its pass.
constexpr std::size_t kRepackFloor = 1 << 16;

std::size_t at(int id) {
  return static_cast<std::size_t>(id);
}

}  // namespace

TagNodes::TagNodes() {
  clear();
}

// Slot 0 of each per-id array is the root, so ids handed out afterwards start at 1. The root's
// position is -1 because it is not part of the pre-order.
void TagNodes::clear() {
  // Swapped with fresh vectors so that the memory is given back, not just emptied.
  std::vector<std::int32_t>{0}.swap(m_parent);
  std::vector<std::int32_t>{0}.swap(m_row);
  std::vector<std::uint32_t>{0}.swap(m_kidStart);
  std::vector<std::int32_t>{0}.swap(m_kidCount);
  std::vector<std::int32_t>{0}.swap(m_kidRoom);
  std::vector<std::uint32_t>{0}.swap(m_textStart);
  std::vector<std::uint32_t>{0}.swap(m_textSize);
  std::vector<std::uint8_t>{0}.swap(m_ticked);
  std::vector<std::int32_t>().swap(m_kids);
  std::string().swap(m_text);
  std::vector<std::int32_t>().swap(m_free);
  std::vector<std::int32_t>().swap(m_order);
  std::vector<std::int32_t>{-1}.swap(m_position);
  m_parent[0] = -1;
  m_deadKids = 0;
  m_deadText = 0;
  m_liveCount = 0;
  m_orderValid = true;
}

// Recycles the most recently freed id first. A recycled slot still holds old values such as its
// tick, so insertChild resets them.
int TagNodes::newId() {
  if (!m_free.empty()) {
    const int id = m_free.back();
    m_free.pop_back();
    return id;
  }
  const int id = static_cast<int>(m_parent.size());
  m_parent.push_back(-1);
  m_row.push_back(0);
  m_kidStart.push_back(0);
  m_kidCount.push_back(0);
  m_kidRoom.push_back(0);
  m_textStart.push_back(0);
  m_textSize.push_back(0);
  m_ticked.push_back(0);
  return id;
}

// A text that fits is overwritten in place and its unused tail becomes dead: 10 bytes replaced by
// 4 leave 6 dead. Views obtained earlier from textOf may change or dangle after this call.
void TagNodes::setText(int id, std::string_view gbk) {
  const std::size_t k = at(id);
  if (gbk.size() <= m_textSize[k]) {
    std::copy(gbk.begin(), gbk.end(), m_text.begin() + m_textStart[k]);
    m_deadText += m_textSize[k] - gbk.size();
  } else {
    m_deadText += m_textSize[k];
    m_textStart[k] = static_cast<std::uint32_t>(m_text.size());
    m_text.append(gbk);
  }
  m_textSize[k] = static_cast<std::uint32_t>(gbk.size());
  // Both limits must be passed: 70000 dead bytes out of 100000 trigger a repack, 70000 out of
  // 200000 do not.
  if (m_deadText > kRepackFloor && m_deadText > m_text.size() / 2)
    compact();
}

void TagNodes::growKids(int id) {
  const std::size_t k = at(id);
  if (m_kidCount[k] < m_kidRoom[k])
    return;
  if (m_deadKids > kRepackFloor && m_deadKids > m_kids.size() / 2)
    compact();
  // Room doubles (1, 2, 4, 8), so repeated appends to one list seldom move it.
  const std::int32_t room = m_kidRoom[k] == 0 ? 1 : 2 * m_kidRoom[k];
  if (m_kidStart[k] + static_cast<std::size_t>(m_kidRoom[k]) != m_kids.size()) {
    // Not the last list: moved to the end, leaving its old range dead.
    const auto start = static_cast<std::uint32_t>(m_kids.size());
    m_kids.resize(m_kids.size() + static_cast<std::size_t>(room));
    std::copy_n(m_kids.begin() + m_kidStart[k], m_kidCount[k], m_kids.begin() + start);
    m_deadKids += static_cast<std::size_t>(m_kidRoom[k]);
    m_kidStart[k] = start;
  } else {
    m_kids.resize(m_kidStart[k] + static_cast<std::size_t>(room));
  }
  m_kidRoom[k] = room;
}

int TagNodes::insertChild(int parent, int row, std::string_view gbk) {
  const int id = newId();
  const std::size_t k = at(id);
  m_parent[k] = parent;
  m_kidCount[k] = 0;
  m_kidRoom[k] = 0;
  m_ticked[k] = 0;
  m_textSize[k] = 0;
  setText(id, gbk);
  // Last: a repack (here or in setText) leaves no spare room in any list.
  growKids(parent);

  // The iterator is taken only after growKids, which may reallocate m_kids.
  const std::size_t p = at(parent);
  const auto list = m_kids.begin() + m_kidStart[p];
  // Inserting id 4 at row 1 of [7, 9] shifts 9 up, giving [7, 4, 9]; the loop below then sets rows
  // 1 and 2.
  std::copy_backward(list + row, list + m_kidCount[p], list + m_kidCount[p] + 1);
  list[row] = id;
  ++m_kidCount[p];
  for (int r = row; r < m_kidCount[p]; ++r)
    m_row[at(list[r])] = r;
  ++m_liveCount;
  m_orderValid = false;
  return id;
}

// Walks the sub-tree with an explicit stack, so depth cannot exhaust the call stack. The buffers
// are not resized here, which keeps list valid throughout; the dead room waits for a later repack.
void TagNodes::removeChild(int parent, int row) {
  const std::size_t p = at(parent);
  const auto list = m_kids.begin() + m_kidStart[p];
  std::vector<std::int32_t> stack{list[row]};
  while (!stack.empty()) {
    const std::size_t k = at(stack.back());
    stack.pop_back();
    for (int r = 0; r < m_kidCount[k]; ++r)
      stack.push_back(m_kids[m_kidStart[k] + static_cast<std::size_t>(r)]);
    m_deadKids += static_cast<std::size_t>(m_kidRoom[k]);
    m_deadText += m_textSize[k];
    m_kidCount[k] = 0;
    m_kidRoom[k] = 0;
    m_textSize[k] = 0;
    m_parent[k] = -1;
    m_free.push_back(static_cast<std::int32_t>(k));
    --m_liveCount;
  }
  // The parent keeps its room, so the vacated slot is spare, not dead.
  std::copy(list + row + 1, list + m_kidCount[p], list + row);
  --m_kidCount[p];
  for (int r = row; r < m_kidCount[p]; ++r)
    m_row[at(list[r])] = r;
  m_orderValid = false;
}

void TagNodes::compact() {
  std::vector<std::int32_t> kids;
  // An upper bound: spare room is included in it but not copied.
  kids.reserve(m_kids.size() - m_deadKids);
  std::string text;
  text.reserve(m_text.size() - m_deadText);
  for (std::size_t k = 0; k < m_parent.size(); ++k) {
    const auto start = static_cast<std::uint32_t>(kids.size());
    kids.insert(kids.end(), m_kids.begin() + m_kidStart[k],
                m_kids.begin() + m_kidStart[k] + m_kidCount[k]);
    m_kidStart[k] = start;
    m_kidRoom[k] = m_kidCount[k];
    const auto textStart = static_cast<std::uint32_t>(text.size());
    text.append(m_text, m_textStart[k], m_textSize[k]);
    m_textStart[k] = textStart;
  }
  kids.shrink_to_fit();
  text.shrink_to_fit();
  m_kids.swap(kids);
  m_text.swap(text);
  m_deadKids = 0;
  m_deadText = 0;
}

// Children are pushed last to first so that row 0 is popped first. Ids outside the tree keep
// position -1.
void TagNodes::ensureOrder() const {
  if (m_orderValid)
    return;
  m_order.clear();
  m_order.reserve(static_cast<std::size_t>(m_liveCount));
  m_position.assign(m_parent.size(), -1);
  std::vector<std::int32_t> stack;
  for (int r = childCount(kRoot) - 1; r >= 0; --r)
    stack.push_back(childAt(kRoot, r));
  while (!stack.empty()) {
    const int id = stack.back();
    stack.pop_back();
    m_position[at(id)] = static_cast<std::int32_t>(m_order.size());
    m_order.push_back(id);
    for (int r = childCount(id) - 1; r >= 0; --r)
      stack.push_back(childAt(id, r));
  }
  m_orderValid = true;
}

int TagNodes::idAt(int index) const {
  ensureOrder();
  if (index < 0 || index >= static_cast<int>(m_order.size()))
    return -1;
  return m_order[at(index)];
}

int TagNodes::indexOf(int id) const {
  ensureOrder();
  return m_position[at(id)];
}

// With A at 0, its child B at 1 and C at 2, appending to A gives index 2.
TagNodes::Place TagNodes::appendPlace(int parentIndex) const {
  const int parent = idAt(parentIndex);
  if (parent < 0)
    return {kRoot, childCount(kRoot), m_liveCount};
  // The new last child follows its parent's last descendant.
  int last = parent;
  while (childCount(last) > 0)
    last = childAt(last, childCount(last) - 1);
  return {parent, childCount(parent), indexOf(last) + 1};
}

int TagNodes::appendAt(const Place& place, std::string_view gbk) {
  // The order must be current before insertChild marks it stale, since the code below patches it
  // in place.
  ensureOrder();
  const int id = insertChild(place.parent, place.row, gbk);
  // The order stays valid: one id goes in at its position and the later ones move up.
  const auto position = at(place.index);
  m_order.insert(m_order.begin() + static_cast<std::ptrdiff_t>(position), id);
  // A fresh id lengthens the per-id arrays, and m_position must match; a recycled id already has
  // its slot.
  m_position.resize(m_parent.size(), -1);
  for (std::size_t k = position; k < m_order.size(); ++k)
    m_position[at(m_order[k])] = static_cast<std::int32_t>(k);
  m_orderValid = true;
  return id;
}

}  // namespace mirovane
