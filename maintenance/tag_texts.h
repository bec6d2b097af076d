// The tag texts of a tree, for telling whether a tag string is made of them: the reader of
// files written without quoting splits lines by it, and a tag import finds which stored tag
// strings its new tree no longer covers. Immutable once built; thread-safe to read.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/schema.h"
#include "text/gbk.h"

namespace mirovane::maintenance {

class TagTexts {
 public:
  explicit TagTexts(std::span<const std::string> texts) : m_sorted(texts.begin(), texts.end()) {
    std::sort(m_sorted.begin(), m_sorted.end());
    m_sorted.erase(std::unique(m_sorted.begin(), m_sorted.end()), m_sorted.end());
    // Whole texts are looked up in a hash table of indices, at most half full: a tag import
    // looks up every piece of every stored tag string, and a search of the sorted texts costs
    // a score of comparisons each.
    std::size_t size = 16;
    while (size < m_sorted.size() * 2)
      size *= 2;
    m_slots.assign(size, 0);
    m_mask = size - 1;
    for (std::size_t k = 0; k < m_sorted.size(); ++k) {
      std::size_t i = std::hash<std::string_view>{}(m_sorted[k]) & m_mask;
      while (m_slots[i] != 0)
        i = (i + 1) & m_mask;
      m_slots[i] = static_cast<std::uint32_t>(k + 1);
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
    auto it = std::lower_bound(m_sorted.begin(), m_sorted.end(), piece, Less{});
    return it != m_sorted.end() && std::string_view(*it).starts_with(piece);
  }

  // Whether tags is a sequence of tag texts each followed by "+" (the last one may be cut
  // without its "+" when the string was cut at its width).
  bool composes(std::string_view tags, bool cut) const {
    const std::size_t n = tags.size();
    if (n == 0)
      return true;
    std::vector<char> reached(n + 1, 0);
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
  struct Less {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return a < b; }
  };
  bool contains(std::string_view piece) const {
    for (std::size_t i = std::hash<std::string_view>{}(piece)&m_mask;; i = (i + 1) & m_mask) {
      const std::size_t k = m_slots[i];
      if (k == 0)
        return false;
      if (m_sorted[k - 1] == piece)
        return true;
    }
  }

  std::vector<std::string> m_sorted;
  std::vector<std::uint32_t> m_slots;  // index in m_sorted + 1; 0: free
  std::size_t m_mask = 0;
};

}  // namespace mirovane::maintenance
