#include "app/status_summary.h"

#include "library/startup.h"
#include "library/table_store.h"

namespace mirovane {

namespace {

// A failed select leaves the previous table current; its count must not stand in for this one.
long long countOf(TableStore& store, const char* name) {
  return store.selectTable(name) ? static_cast<long long>(store.recordCount()) : 0;
}

}  // namespace

QString statusSummaryText(TableStore& store) {
  const long long tags = countOf(store, kTagTableName);
  const long long files = countOf(store, kFileTagTableName);
  return QStringLiteral("数据库信息摘要： 当前数据库中共有标签") + QString::number(tags) +
         QStringLiteral("个  |  共记录了") + QString::number(files) +
         QStringLiteral("个文件的标签信息。");
}

}  // namespace mirovane
