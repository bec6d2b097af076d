// tree: the tag tree, shown.

#include "cli/command_steps.h"
#include "cli/commands.h"
#include "cli/data_dir.h"
#include "cli/output.h"
#include "cli/paths.h"

namespace mirovane::cli {

// ---- tree ----------------------------------------------------------------------------------

int runTree(const Invocation& inv) {
  const auto tree = tagTree(inv);
  if (!tree)
    return kUsageOrTable;
  Out out(stdout);
  if (inv.json) {
    out << "[";
    for (std::size_t k = 0; k < tree->size(); ++k) {
      const TagEntry& tag = (*tree)[k];
      out << (k ? ",\n " : "\n ") << "{\"index\":" << static_cast<long long>(k)
          << ",\"parent\":" << static_cast<long long>(tag.parent)
          << ",\"depth\":" << static_cast<long long>(tag.depth)
          << ",\"text\":" << jsonString(shownText(tag.text)) << "}";
    }
    out << (tree->empty() ? "]\n" : "\n]\n");
  } else {
    for (const TagEntry& tag : *tree) {
      out << std::string(static_cast<std::size_t>(tag.depth) * 2, ' ') << shownText(tag.text)
          << '\n';
    }
  }
  return finish(out) ? kOk : kUsageOrTable;
}

}  // namespace mirovane::cli
