// Tag strings from tag names: finding a tag of the tree by its text, the tag string of chosen
// tags in tree order, and adding tags to an existing tag string. Pure; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tags/tag_tree_reader.h"

namespace mirovane::cli {

// The lowest tag index whose text equals gbkText byte for byte; -1 when none has it.
int tagIndexOf(const std::vector<TagEntry>& tree, std::string_view gbkText);

// The tag string of the chosen tags, in ascending tag index order, each once: what ticking
// them in the window gives.
std::string tagStringOf(const std::vector<TagEntry>& tree, std::vector<int> chosen);

// The pieces of a tag string between its "+" separators; a last piece without "+" (a string
// cut at its field width) counts too.
std::vector<std::string> splitTagString(std::string_view tagString);

// The tag string with the chosen tags added: every piece of the existing string that is a tag
// of the tree, together with the chosen tags, in tag index order and each once, followed by
// the pieces that are no tag of the tree, in their old order. So it is what ticking the file's
// tags and these in the window gives, and nothing the file had is lost.
std::string addedTagString(const std::vector<TagEntry>& tree, std::string_view existing,
                           std::vector<int> chosen);

}  // namespace mirovane::cli
