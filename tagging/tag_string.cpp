/*
 * Builds tag strings and tests them against search terms.
 */
#include "tagging/tag_string.h"

#include "text/gbk.h"

namespace mirovane::tagging {

std::string buildTagString(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) {
    out += t;
    out += '+';
  }
  return out;
}

bool tagStringMatches(std::string_view tagString, const std::vector<std::string>& terms) {
  // With no terms the result is true, so searchByTags turns away an empty choice beforehand.
  for (const std::string& term : terms) {
    if (!text::containsAtCharStart(tagString, term))
      return false;
  }
  return true;
}

}  // namespace mirovane::tagging
