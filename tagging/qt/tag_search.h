// The tag search: lists the 路径 of every file-tag record whose tag string holds the text of
// every ticked tag. User-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <Qt>

#include "tagging/tag_string.h"

class QListWidget;
class QListWidgetItem;

namespace mirovane {
class Dialogs;
class TableStore;
class TagTree;
}  // namespace mirovane

namespace mirovane::tagging {

// Each result item keeps the stored 路径 bytes (GBK, QByteArray) under this role; its text is
// only their display form.
inline constexpr int kResultPathRole = Qt::UserRole;
// And the record key (TableStore::recordKey) of the record it was listed for, when known: the
// commands then reach that record without looking its path up.
inline constexpr int kResultKeyRole = Qt::UserRole + 1;

// The 路径 bytes a result item stands for.
std::string resultPath(const QListWidgetItem& item);
// Sets an item's stored path and its text.
void setResultPath(QListWidgetItem& item, std::string_view gbkPath);
// The key of the record an item was listed for, -1 when it has none.
std::int64_t resultKey(const QListWidgetItem& item);
// Appends an unticked result item for a stored path, listed for the record with this key.
QListWidgetItem* appendResult(QListWidget* results, std::string_view gbkPath,
                              std::int64_t key = -1);

// Empties the result list, then appends the path of each matching record in table order and
// says "搜索完毕！"; with no ticked tag says "请先勾选至少一个标签" and lists nothing.
void searchByTags(const TagTree& tree, QListWidget* results, TableStore& store, Dialogs& dialogs);

}  // namespace mirovane::tagging
