// The tag texts of a tree, for telling whether a tag string is made of them: the reader of
// files written without quoting splits lines by it, and a tag import finds which stored tag
// strings its new tree no longer covers. Immutable once built; thread-safe to read.
#pragma once

#include <algorithm>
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
  }

  // A tag string holds the tree's whole text, the tag table only its first 20 bytes.
  bool matches(std::string_view piece) const {
    if (std::binary_search(m_sorted.begin(), m_sorted.end(), piece, Less{}))
      return true;
    const auto width = static_cast<std::size_t>(schema::kTagTextWidth);
    return piece.size() > width && std::binary_search(m_sorted.begin(), m_sorted.end(),
                                                      text::cutToWidth(piece, width), Less{});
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
  std::vector<std::string> m_sorted;
};

}  // namespace mirovane::maintenance
