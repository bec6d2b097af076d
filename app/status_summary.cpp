/*
 * Formats the record counts of the two tables as one line of Chinese text.
 */
#include "app/status_summary.h"

#include "library/schema.h"
#include "library/table_store.h"

namespace mirovane {

namespace {

// Asks by table name instead of selecting the table; a missing count becomes 0.
long long countOf(TableStore& store, const char* name) {
  return store.recordCountOf(name).value_or(0);
}

}  // namespace

QString statusSummaryText(TableStore& store) {
  const long long tags = countOf(store, schema::kTagTable);
  const long long files = countOf(store, schema::kFileTagTable);
  return QStringLiteral("数据库信息摘要： 当前数据库中共有标签") + QString::number(tags) +
         QStringLiteral("个  |  共记录了") + QString::number(files) +
         QStringLiteral("个文件的标签信息。");
}

}  // namespace mirovane
