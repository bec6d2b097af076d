// files: the search by tags.

#include "cli/command_steps.h"
#include "cli/commands.h"
#include "cli/data_dir.h"
#include "cli/output.h"
#include "cli/paths.h"
#include "cli/query.h"
#include "cli/tag_edit.h"

namespace mirovane::cli {

// ---- files ---------------------------------------------------------------------------------

int runFiles(const Invocation& inv) {
  const auto tokens = toGbk(inv.args);
  if (!tokens)
    return kUsageOrTable;
  std::string error;
  const std::optional<Query> query = Query::parse(*tokens, &error);
  if (!query) {
    complain(error);
    return kUsageOrTable;
  }
  const auto tree = tagTree(inv);
  if (!tree)
    return kUsageOrTable;
  for (const std::string& term : query->terms()) {
    if (tagIndexOf(*tree, term) < 0)
      complain("提示：“" + shownText(term) + "”不是标签树中的标签，按文字查找。");
  }
  const bool countOnly = inv.flags.count("--count") > 0;
  const char end = inv.flags.count("-0") ? '\0' : '\n';
  const bool terminal = end == '\n' && stdoutIsTerminal();
  const bool exact = inv.flags.count("--exact") > 0;
  // --path: 路径 is the folder's own path or lies below it.
  std::optional<std::string> under;
  if (const auto path = inv.options.find("--path"); path != inv.options.end()) {
    const auto gbk = toGbk({absolutePath(path->second.back())});
    if (!gbk)
      return kUsageOrTable;
    under = gbk->front() == "/" ? std::string() : gbk->front();
  }
  const auto isUnder = [&under](std::string_view path) {
    return path.size() > under->size() && path.substr(0, under->size()) == *under &&
           path[under->size()] == '/';
  };
  // --exact: the term is a whole tag of the string as the tree reads it. The cheap look for
  // "term+" at a piece start settles most strings before the reading is needed.
  const TagStringReader reader(*tree);
  const auto wholeTag = [&reader](std::string_view tags, std::string_view term) {
    bool maybe = false;
    for (std::size_t at = tags.find(term); at != std::string_view::npos && !maybe;
         at = tags.find(term, at + 1)) {
      maybe = (at == 0 || tags[at - 1] == '+') && at + term.size() < tags.size() &&
              tags[at + term.size()] == '+';
    }
    if (!maybe)
      return false;
    for (const TagPiece& piece : reader.read(tags)) {
      if (piece.closed && piece.text == term)
        return true;
    }
    return false;
  };
  // Each part holds its paths as they are printed; for JSON one string literal a line (a
  // literal never holds a raw line break), joined below.
  const auto parts =
      scanRecordsInParts(inv, &error, [&](const FileTagView& record, ScanPart& part) {
        if (under && !isUnder(record.path()))
          return;
        if (exact ? !query->matches(record.tags(), wholeTag) : !query->matches(record.tags()))
          return;
        ++part.count;
        if (countOnly)
          return;
        if (inv.json) {
          part.text += jsonString(shownText(record.path()));
          part.text += '\n';
        } else {
          part.text += shownName(shownText(record.path()), terminal);
          part.text += end;
        }
      });
  if (!parts) {
    complain(error);
    return kUsageOrTable;
  }
  long long count = 0;
  for (const ScanPart& part : *parts)
    count += part.count;
  Out out(stdout);
  if (countOnly) {
    if (inv.json)
      out << "{\"count\":" << count << "}\n";
    else
      out << count << '\n';
  } else if (inv.json) {
    out << "[";
    bool first = true;
    for (const ScanPart& part : *parts) {
      std::string_view rest = part.text;
      while (!rest.empty()) {
        const std::size_t line = rest.find('\n');
        out << (first ? "\n " : ",\n ") << rest.substr(0, line);
        first = false;
        rest.remove_prefix(line + 1);
      }
    }
    out << (first ? "]\n" : "\n]\n");
  } else {
    for (const ScanPart& part : *parts)
      out << part.text;
  }
  return finish(out) ? kOk : kUsageOrTable;
}

}  // namespace mirovane::cli
