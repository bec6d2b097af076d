// Tag strings read and rewritten by the tag tree: finding a tag by its text or path, reading a
// stored tag string into the tags it holds (a tag's text may itself hold "+"), and the edits
// the commands make: add tags, remove tags, rename or merge a tag. Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "tags/tag_tree_reader.h"

namespace mirovane::cli {

// The lowest tag index whose text equals gbkText byte for byte; -1 when none has it.
int tagIndexOf(const std::vector<TagEntry>& tree, std::string_view gbkText);

// A tag named on the command line: its text, or its path "父/子" from the top where texts
// repeat. Found: the index; otherwise why not.
struct TagLookup {
  int index = -1;
  bool ambiguous = false;  // several tags have this text and no path told them apart
};
TagLookup findTag(const std::vector<TagEntry>& tree, std::string_view gbkName);

// The path of a tag from the top, texts joined by "/".
std::string tagPath(const std::vector<TagEntry>& tree, int index);

// The tag string of the chosen tags, in ascending tag index order, each once: what ticking
// them in the window gives.
std::string tagStringOf(const std::vector<TagEntry>& tree, std::vector<int> chosen);

// One piece of a stored tag string: a tag of the tree (tag >= 0, the lowest index with that
// text) or text that is no tag of the tree. closed: the piece is followed by its "+" (a string
// cut at its field width may end in an open piece).
struct TagPiece {
  std::string text;
  int tag = -1;
  bool closed = true;
};

// Reads stored tag strings by one tree, the tree's texts looked up once for every string read.
// Immutable once made; may be used from several threads at once.
// REQUIRES: the tree outlives the reader.
class TagStringReader {
 public:
  explicit TagStringReader(const std::vector<TagEntry>& tree);
  std::vector<TagPiece> read(std::string_view stored) const;
  const std::vector<TagEntry>& tree() const { return m_tree; }
  // True when no tag's text holds "+": then every "+" ends a piece.
  bool plainPieces() const { return !m_plusInTexts; }
  bool isTag(std::string_view text) const { return m_lowest.count(text) > 0; }

 private:
  const std::vector<TagEntry>& m_tree;
  std::unordered_map<std::string_view, int> m_lowest;  // text -> lowest tag index
  bool m_plusInTexts = false;  // some tag's text holds "+": strings need the full reading
};

// Reads a stored tag string by the tree: it is cut into pieces each ending at a "+", where a
// piece is a tree tag's text when one fits; of the readings, the one with the fewest pieces
// that are no tag is taken, then the one with the fewest pieces (so "c+d+" is the tag "c+d"
// when the tree has it). Joining the pieces' texts with their "+" gives the string back.
std::vector<TagPiece> readTagString(const std::vector<TagEntry>& tree, std::string_view stored);

// The pieces joined back into a tag string.
std::string joinPieces(const std::vector<TagPiece>& pieces);

// The tag string with the chosen tags added: the tags of the existing string together with
// the chosen ones, in tag index order and each once, followed by the pieces that are no tag
// of the tree, in their old order. So it is what ticking the file's tags and these in the
// window gives, and nothing the file had is lost.
std::string addedTagString(const std::vector<TagEntry>& tree, std::string_view existing,
                           std::vector<int> chosen);

// The tag string without the pieces that are one of these tags (by text); the rest as stored.
std::string removedTagString(const std::vector<TagEntry>& tree, std::string_view existing,
                             const std::vector<int>& removed);

// The tag string with every piece that is exactly the tag `fromText` given `toText` instead;
// a piece that already was `toText` is kept once (a merge). The tree is the one the string
// was written under. nullopt when the string holds no such piece.
std::optional<std::string> renamedTagString(const std::vector<TagEntry>& tree,
                                            std::string_view existing, std::string_view fromText,
                                            std::string_view toText);
std::optional<std::string> renamedTagString(const TagStringReader& reader,
                                            std::string_view existing, std::string_view fromText,
                                            std::string_view toText);

}  // namespace mirovane::cli
