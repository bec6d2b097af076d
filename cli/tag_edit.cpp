/*
 * Looks up tags in a tag tree and edits stored tag strings, in which '+' ends each tag's text. The
 * tree is a flat vector whose entries refer to their parents by index, and these indices identify
 * tags throughout. TagStringReader splits a string into pieces and attaches an index to those that
 * are tags; the edits change the list and write it back with joinPieces or tagStringOf. Pieces
 * that are no tag get index -1 and are carried along, so an edit does not lose text unknown to the
 * tree.
 */
#include "cli/tag_edit.h"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "tagging/tag_string.h"

namespace mirovane::cli {

// Gives the lowest index when several tags have the text, -1 when none has.
int tagIndexOf(const std::vector<TagEntry>& tree, std::string_view gbkText) {
  for (std::size_t k = 0; k < tree.size(); ++k) {
    if (tree[k].text == gbkText)
      return static_cast<int>(k);
  }
  return -1;
}

// Climbs from the tag to the top, putting each text in front: for b below a, path is "b", then
// "a/b". A negative parent ends the climb, so the parent links must not form a cycle. A negative
// index gives "".
std::string tagPath(const std::vector<TagEntry>& tree, int index) {
  std::string path;
  for (int k = index; k >= 0; k = tree[static_cast<std::size_t>(k)].parent)
    path = tree[static_cast<std::size_t>(k)].text + (path.empty() ? "" : "/" + path);
  return path;
}

// A text that occurs once wins; otherwise the name is tried as a full path. With one x at the top
// and another below a, "x" matches two texts but one path, the top one, and "a/x" finds the other.
TagLookup findTag(const std::vector<TagEntry>& tree, std::string_view gbkName) {
  std::vector<int> byText;
  for (std::size_t k = 0; k < tree.size(); ++k) {
    if (tree[k].text == gbkName)
      byText.push_back(static_cast<int>(k));
  }
  if (byText.size() == 1)
    return {byText.front(), false};
  // A path from the top; '/' (0x2F) is never a trail byte of a GBK character.
  std::vector<int> byPath;
  for (std::size_t k = 0; k < tree.size(); ++k) {
    if (tagPath(tree, static_cast<int>(k)) == gbkName)
      byPath.push_back(static_cast<int>(k));
  }
  if (byPath.size() == 1)
    return {byPath.front(), false};
  // With index -1, true means the name is ambiguous and false that nothing matched.
  return {-1, byText.size() > 1 || byPath.size() > 1};
}

// The result follows tree order, not the order of choosing: {5, 2, 5} becomes {2, 5}. Duplicates
// are dropped by index, so two entries with equal text both reach buildTagString.
std::string tagStringOf(const std::vector<TagEntry>& tree, std::vector<int> chosen) {
  std::sort(chosen.begin(), chosen.end());
  chosen.erase(std::unique(chosen.begin(), chosen.end()), chosen.end());
  std::vector<std::string> texts;
  texts.reserve(chosen.size());
  for (int index : chosen)
    texts.push_back(tree[static_cast<std::size_t>(index)].text);
  return tagging::buildTagString(texts);
}

TagStringReader::TagStringReader(const std::vector<TagEntry>& tree) : m_tree(tree) {
  // Runs backwards so that, of tags with equal text, the lowest index is stored last and stays.
  for (std::size_t k = tree.size(); k-- > 0;) {
    m_lowest[tree[k].text] = static_cast<int>(k);
    m_plusInTexts = m_plusInTexts || tree[k].text.find('+') != std::string::npos;
  }
}

// Builds a whole reader for one string; to read many strings against one tree, keep a
// TagStringReader.
std::vector<TagPiece> readTagString(const std::vector<TagEntry>& tree, std::string_view stored) {
  return TagStringReader(tree).read(stored);
}

std::vector<TagPiece> TagStringReader::read(std::string_view stored) const {
  // '+' (0x2B) is never a trail byte of a GBK character, so every '+' ends a piece or lies
  // inside a tag's text.
  const auto& lowest = m_lowest;
  if (!m_plusInTexts) {
    // No tag holds "+": each piece ends at the next one, the only reading there is.
    std::vector<TagPiece> pieces;
    std::size_t start = 0;
    while (start < stored.size()) {
      const std::size_t plus = stored.find('+', start);
      const bool closed = plus != std::string_view::npos;
      const std::string_view text =
          stored.substr(start, closed ? plus - start : std::string_view::npos);
      // Only a piece closed by '+' can be a tag: in "a+b", b gets -1 even when the tree has a tag
      // b.
      const auto it = closed ? lowest.find(text) : lowest.end();
      pieces.push_back({std::string(text), it == lowest.end() ? -1 : it->second, closed});
      start = closed ? plus + 1 : stored.size();
    }
    return pieces;
  }
  const std::size_t n = stored.size();
  std::vector<std::size_t> plus;
  for (std::size_t i = 0; i < n; ++i) {
    if (stored[i] == '+')
      plus.push_back(i);
  }
  // best[i]: (pieces that are no tag, pieces) for the rest from i; next[i]: where the first
  // piece of that reading ends (past its '+'), tagOf[i] its tag.
  using Cost = std::pair<int, int>;
  // With '+' inside tag texts a string may have several readings. The one with the fewest non-tags
  // wins, then the one with the fewest pieces. With tags a, b and a+b, "a+b+" costs {0, 2} as a, b
  // and {0, 1} as a+b, so it is read as one tag.
  const Cost none{std::numeric_limits<int>::max(), 0};
  std::vector<Cost> best(n + 1, none);
  std::vector<std::size_t> next(n + 1, n);
  std::vector<std::size_t> textEnd(n + 1, n);
  std::vector<int> tagOf(n + 1, -1);
  best[n] = {0, 0};
  // Goes from the end to the start because each cost builds on best at a later position, which
  // must be final by then.
  for (std::size_t i = n; i-- > 0;) {
    const auto firstPlus = std::lower_bound(plus.begin(), plus.end(), i);
    // The piece up to the next '+' (or the end), a tag or not.
    {
      const std::size_t end = firstPlus == plus.end() ? n : *firstPlus;
      // A '+' in the last place leads to n, so a string ending in '+' has no empty piece after it.
      const std::size_t after = end == n ? n : end + 1;
      const auto it = lowest.find(stored.substr(i, end - i));
      const bool isTag = it != lowest.end() && end < n;
      const Cost rest = best[after];
      best[i] = {rest.first + (isTag ? 0 : 1), rest.second + 1};
      next[i] = after;
      textEnd[i] = end;
      tagOf[i] = isTag ? it->second : -1;
    }
    // Longer tags that hold '+' themselves.
    for (auto p = firstPlus == plus.end() ? plus.end() : firstPlus + 1; p != plus.end(); ++p) {
      const auto it = lowest.find(stored.substr(i, *p - i));
      if (it == lowest.end())
        continue;
      const Cost rest = best[*p + 1];
      const Cost cost{rest.first, rest.second + 1};
      // Pairs compare by non-tags first, then by pieces. On equal cost the shorter first piece
      // found earlier stays.
      if (cost < best[i]) {
        best[i] = cost;
        next[i] = *p + 1;
        textEnd[i] = *p;
        tagOf[i] = it->second;
      }
    }
  }
  std::vector<TagPiece> pieces;
  // next[i] is greater than i, so the walk ends. A text that reaches n had no '+' after it and is
  // marked open.
  for (std::size_t i = 0; i < n; i = next[i])
    pieces.push_back({std::string(stored.substr(i, textEnd[i] - i)), tagOf[i], textEnd[i] < n});
  return pieces;
}

// Undoes read: unchanged pieces give back the stored string byte for byte, including an open last
// piece.
std::string joinPieces(const std::vector<TagPiece>& pieces) {
  std::string out;
  for (const TagPiece& piece : pieces) {
    out += piece.text;
    if (piece.closed)
      out += '+';
  }
  return out;
}

// Reorders the string: known tags, old and chosen, come first in tree order, then the unknown
// texts, each once, in order of first appearance.
std::string addedTagString(const std::vector<TagEntry>& tree, std::string_view existing,
                           std::vector<int> chosen) {
  std::vector<std::string> unknown;
  for (const TagPiece& piece : readTagString(tree, existing)) {
    if (piece.tag >= 0)
      chosen.push_back(piece.tag);
    else if (std::find(unknown.begin(), unknown.end(), piece.text) == unknown.end())
      unknown.push_back(piece.text);
  }
  return tagStringOf(tree, std::move(chosen)) + tagging::buildTagString(unknown);
}

std::string removedTagString(const std::vector<TagEntry>& tree, std::string_view existing,
                             const std::vector<int>& removed) {
  std::vector<TagPiece> kept;
  for (TagPiece& piece : readTagString(tree, existing)) {
    // Compares texts, not indices: read gives equal texts the lowest index, so removing a later
    // tag of the same text would otherwise miss. Pieces that are no tag stay, and the order is
    // kept.
    const bool drop = std::any_of(removed.begin(), removed.end(), [&](int k) {
      return piece.tag >= 0 && tree[static_cast<std::size_t>(k)].text == piece.text;
    });
    if (!drop)
      kept.push_back(std::move(piece));
  }
  return joinPieces(kept);
}

std::optional<std::string> renamedTagString(const std::vector<TagEntry>& tree,
                                            std::string_view existing, std::string_view fromText,
                                            std::string_view toText) {
  return renamedTagString(TagStringReader(tree), existing, fromText, toText);
}

// Gives nullopt when fromText does not occur as a tag, so the string needs no change. The reader
// must come from a tree that still has fromText, or nothing matches.
std::optional<std::string> renamedTagString(const TagStringReader& reader,
                                            std::string_view existing, std::string_view fromText,
                                            std::string_view toText) {
  if (reader.plainPieces() && reader.isTag(fromText)) {
    // The same rule without building the pieces: each "+" ends one.
    const bool toIsTag = reader.isTag(toText);
    bool haveTo = false;
    bool found = false;
    // A full pass comes first because toText may stand after fromText. Renaming a to b, with b a
    // tag, turns "a+c+b+" into "c+b+", not "b+c+b+"; "a+c+" becomes "b+c+".
    for (std::size_t start = 0; start < existing.size();) {
      const std::size_t plus = existing.find('+', start);
      if (plus == std::string_view::npos)
        break;
      const std::string_view piece = existing.substr(start, plus - start);
      found = found || piece == fromText;
      haveTo = haveTo || (toIsTag && piece == toText);
      start = plus + 1;
    }
    if (!found)
      return std::nullopt;
    std::string out;
    // Enough for any result, as toText is written at most once and in place of a removed piece.
    out.reserve(existing.size() + toText.size());
    std::size_t start = 0;
    for (; start < existing.size();) {
      const std::size_t plus = existing.find('+', start);
      if (plus == std::string_view::npos)
        break;
      const std::string_view piece = existing.substr(start, plus - start);
      if (piece == fromText) {
        if (!haveTo) {
          out.append(toText);
          out += '+';
          haveTo = true;
        }
      } else {
        out.append(piece);
        out += '+';
      }
      start = plus + 1;
    }
    // start is at the open piece or at existing.size(), where substr gives an empty view.
    out.append(existing.substr(start));  // an open last piece, as stored
    return out;
  }
  std::vector<TagPiece> pieces = reader.read(existing);
  bool changed = false;
  bool haveTo = false;
  for (const TagPiece& piece : pieces)
    haveTo = haveTo || (piece.tag >= 0 && piece.text == toText);
  std::vector<TagPiece> out;
  for (TagPiece& piece : pieces) {
    if (piece.tag >= 0 && piece.text == fromText) {
      changed = true;
      if (haveTo)
        continue;
      // Only text and closed are changed; the old index in piece.tag is harmless because
      // joinPieces does not read it.
      piece.text = std::string(toText);
      piece.closed = true;
      haveTo = true;
    }
    out.push_back(std::move(piece));
  }
  if (!changed)
    return std::nullopt;
  return joinPieces(out);
}

}  // namespace mirovane::cli
