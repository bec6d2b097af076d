#include "tagging/qt/tag_search.h"

#include <QByteArray>
#include <QListWidget>

#include "library/schema.h"
#include "library/startup.h"
#include "library/table_store.h"
#include "tags/qt/tag_tree.h"
#include "text/gbk.h"
#include "ui/dialogs.h"
#include "ui/qt_text.h"

namespace mirovane::tagging {

std::string resultPath(const QListWidgetItem& item) {
  return item.data(kResultPathRole).toByteArray().toStdString();
}

void setResultPath(QListWidgetItem& item, std::string_view gbkPath) {
  item.setData(kResultPathRole, QByteArray(gbkPath.data(), static_cast<qsizetype>(gbkPath.size())));
  item.setText(gbkToQString(gbkPath));
}

std::int64_t resultKey(const QListWidgetItem& item) {
  bool ok = false;
  const qlonglong key = item.data(kResultKeyRole).toLongLong(&ok);
  return ok ? key : -1;
}

QListWidgetItem* appendResult(QListWidget* results, std::string_view gbkPath, std::int64_t key) {
  auto* item = new QListWidgetItem(results);
  item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
  item->setCheckState(Qt::Unchecked);
  setResultPath(*item, gbkPath);
  if (key >= 0)
    item->setData(kResultKeyRole, static_cast<qlonglong>(key));
  return item;
}

void searchByTags(const TagTree& tree, QListWidget* results, TableStore& store, Dialogs& dialogs) {
  results->clear();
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
  const std::optional<std::vector<ScanHit>> hits = store.scanTexts(
      schema::kTagsField, [&terms](std::string_view tags) { return tagStringMatches(tags, terms); },
      schema::kPathField);
  if (hits) {
    for (const ScanHit& hit : *hits)
      appendResult(results, hit.text, hit.key);
  }
  dialogs.notice(QStringLiteral("搜索完毕！"));
}

}  // namespace mirovane::tagging
