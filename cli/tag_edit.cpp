#include "cli/tag_edit.h"

#include <algorithm>

#include "tagging/tag_string.h"

namespace mirovane::cli {

int tagIndexOf(const std::vector<TagEntry>& tree, std::string_view gbkText) {
  for (std::size_t k = 0; k < tree.size(); ++k) {
    if (tree[k].text == gbkText)
      return static_cast<int>(k);
  }
  return -1;
}

std::string tagStringOf(const std::vector<TagEntry>& tree, std::vector<int> chosen) {
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  std::vector<std::string> texts;
  texts.reserve(chosen.size());
  for (int index : chosen)
    texts.push_back(tree[static_cast<std::size_t>(index)].text);
  return tagging::buildTagString(texts);
}

std::vector<std::string> splitTagString(std::string_view tagString) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < tagString.size()) {
    const std::size_t plus = tagString.find('+', start);
    if (plus == std::string_view::npos) {
      pieces.emplace_back(tagString.substr(start));
      break;
    }
    pieces.emplace_back(tagString.substr(start, plus - start));
    start = plus + 1;
  }
  return pieces;
}

std::string addedTagString(const std::vector<TagEntry>& tree, std::string_view existing,
                           std::vector<int> chosen) {
  std::vector<std::string> unknown;
  for (const std::string& piece : splitTagString(existing)) {
    const int index = tagIndexOf(tree, piece);
    if (index >= 0)
      chosen.push_back(index);
    else if (std::find(unknown.begin(), unknown.end(), piece) == unknown.end())
      unknown.push_back(piece);
  }
  return tagStringOf(tree, std::move(chosen)) + tagging::buildTagString(unknown);
}

}  // namespace mirovane::cli
