// The tag texts of a tree, for telling whether a tag string is made of them: the reader of
// files written without quoting splits lines by it, and a tag import finds which stored tag
// strings its new tree no longer covers. Thread-safe to read once built.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/schema.h"
#include "text/gbk.h"

namespace mirovane::maintenance {

class TagTexts {
 public:
  // REQUIRES: texts outlive this object (it keeps views of them).
  explicit TagTexts(std::span<const std::string> texts) {
    // Whole texts are looked up in a hash table of indices, at most half full: a tag import
    // looks up every piece of every stored tag string, and a search of sorted texts costs a
    // score of comparisons each.
    std::size_t size = 16;
    while (size < texts.size() * 2)
      size *= 2;
    m_slots.assign(size, 0);
    m_mask = size - 1;
    m_texts.reserve(texts.size());
    for (const std::string& text : texts) {
      const std::string_view view(text);
      std::size_t i = slotOf(view);
      bool known = false;
      for (; m_slots[i] != 0 && !known; i = (i + 1) & m_mask)
        known = m_texts[m_slots[i] - 1] == view;
      if (known)
        continue;
      m_texts.push_back(view);
      m_slots[i] = static_cast<std::uint32_t>(m_texts.size());
    }
  }

  // A tag string holds the tree's whole text, the tag table only its first 20 bytes.
  bool matches(std::string_view piece) const {
    if (contains(piece))
      return true;
    const auto width = static_cast<std::size_t>(schema::kTagTextWidth);
    return piece.size() > width && contains(text::cutToWidth(piece, width));
  }

  // Whether piece is the start of a tag text: what a tag string cut at its width ends with.
  bool startsTag(std::string_view piece) const {
    if (matches(piece))
      return true;
    // Sorted only when first asked: most imports hold no tag string cut at its width.
    std::call_once(m_sortOnce, [this] {
      m_sorted = m_texts;
      std::sort(m_sorted.begin(), m_sorted.end());
    });
    auto it = std::lower_bound(m_sorted.begin(), m_sorted.end(), piece);
    return it != m_sorted.end() && it->starts_with(piece);
  }

  // Whether tags is a sequence of tag texts each followed by "+" (the last one may be cut
  // without its "+" when the string was cut at its width).
  bool composes(std::string_view tags, bool cut) const {
    const std::size_t n = tags.size();
    if (n == 0)
      return true;
    // A stored string fits the stack; only a longer line of a file needs the heap.
    char onStack[kOnStack];
    std::vector<char> onHeap;
    char* reached = onStack;
    if (n + 1 > kOnStack) {
      onHeap.resize(n + 1);
      reached = onHeap.data();
    }
    std::fill(reached, reached + n + 1, 0);
    reached[0] = 1;
    for (std::size_t i = 0; i < n; ++i) {
      if (!reached[i])
        continue;
      if (cut && startsTag(tags.substr(i)))
        return true;
      for (std::size_t j = tags.find('+', i); j != std::string_view::npos;
           j = tags.find('+', j + 1)) {
        if (!reached[j + 1] && matches(tags.substr(i, j - i)))
          reached[j + 1] = 1;
      }
    }
    return reached[n] != 0;
  }

 private:
  static constexpr std::size_t kOnStack = static_cast<std::size_t>(schema::kTagsWidth) + 2;

  std::size_t slotOf(std::string_view text) const {
    return std::hash<std::string_view>{}(text)&m_mask;
  }
  bool contains(std::string_view piece) const {
    for (std::size_t i = slotOf(piece);; i = (i + 1) & m_mask) {
      const std::uint32_t k = m_slots[i];
      if (k == 0)
        return false;
      if (m_texts[k - 1] == piece)
        return true;
    }
  }

  std::vector<std::string_view> m_texts;  // each text once
  std::vector<std::uint32_t> m_slots;     // index in m_texts + 1; 0: free
  std::size_t m_mask = 0;
  mutable std::once_flag m_sortOnce;
  mutable std::vector<std::string_view> m_sorted;  // m_texts in byte order, once asked for
};

}  // namespace mirovane::maintenance
