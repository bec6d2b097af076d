// The tag search: lists the 路径 of every file-tag record whose tag string holds the text of
// every ticked tag. User-interface thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tagging/tag_string.h"

namespace mirovane {
class Dialogs;
class TableStore;
class TagTree;
}  // namespace mirovane

namespace mirovane::tagging {

class ResultListView;

// Appends an unticked result for a stored path, listed for the record with this key; its row.
int appendResult(ResultListView* results, std::string_view gbkPath, std::int64_t key = -1);

// Empties the result list, then appends the path of each matching record in table order and
// says "搜索完毕！"; with no ticked tag says "请先勾选至少一个标签" and lists nothing.
void searchByTags(const TagTree& tree, ResultListView* results, TableStore& store,
                  Dialogs& dialogs);

}  // namespace mirovane::tagging
