// The tag string and the search rule over it, shared by the window and the command-line tool.
// No Qt. Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mirovane::tagging {

// Each text followed by "+", joined with nothing between: {"A", "B"} -> "A+B+".
std::string buildTagString(const std::vector<std::string>& texts);

// True when every term occurs in the tag string at a character start (byte for byte,
// case-sensitive). An empty term is found in every non-empty tag string.
bool tagStringMatches(std::string_view tagString, const std::vector<std::string>& terms);

}  // namespace mirovane::tagging
