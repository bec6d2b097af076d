/*
 * Fills the result list from the tags ticked in the tree. Their texts become search terms, the
 * store scans its file-tag table with tagStringMatches as the test, and the hits replace the
 * list's rows in a single reset.
 */
#include "tagging/qt/tag_search.h"

#include "library/schema.h"
#include "library/startup.h"
#include "library/table_store.h"
#include "tagging/qt/result_list_view.h"
#include "tags/qt/tag_tree.h"
#include "text/gbk.h"
#include "ui/dialogs.h"

namespace mirovane::tagging {

int appendResult(ResultListView* results, std::string_view gbkPath, std::int64_t key) {
  results->results().append(gbkPath, key);
  return results->count() - 1;
}

void searchByTags(const TagTree& tree, ResultListView* results, TableStore& store,
                  Dialogs& dialogs) {
  // Cleared before the tick check, so that a search without ticked tags also leaves no old
  // results.
  results->results().clear();
  const std::vector<int> ticked = tree.tickedTags();
  if (ticked.empty()) {
    dialogs.notice(QStringLiteral("请先勾选至少一个标签"));
    return;
  }
  std::vector<std::string> terms;
  terms.reserve(ticked.size());
  for (int index : ticked)
    terms.push_back(tree.textOf(index));

  store.selectTable(schema::kFileTagTable);
  // Scans the table selected just above: the tags field is tested, and the text of a hit becomes
  // the row's path.
  std::optional<std::vector<ScanHit>> hits = store.scanTexts(
      schema::kTagsField, [&terms](std::string_view tags) { return tagStringMatches(tags, terms); },
      schema::kPathField);
  if (hits) {
    // Moved, not copied: a large search holds its paths once.
    std::vector<ResultRow> rows;
    rows.reserve(hits->size());
    for (ScanHit& hit : *hits)
      rows.push_back({std::move(hit.text), hit.key, false});
    // Frees the emptied hits before the list is filled.
    hits.reset();
    results->results().assign(std::move(rows));
  }
  dialogs.notice(QStringLiteral("搜索完毕！"));
}

}  // namespace mirovane::tagging
