// The one shape of a table store failure (its kind and the engine's or system's detail) and the
// one place where such a failure becomes the Chinese text shown to users. Thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "library/table_store.h"

namespace mirovane {

struct StoreFailure {
  StoreError error = StoreError::None;
  std::string detail;  // UTF-8; may be empty
};

// The failure of the store's last failed operation.
StoreFailure lastFailure(const TableStore& store);

// The reason by kind, naming subject (UTF-8, e.g. "标签库"; empty gives the reason alone, e.g.
// "文件正被其他程序占用"), with the detail after it in "（）" when there is one; UTF-8.
std::string storeFailureText(const StoreFailure& failure, std::string_view subject);

}  // namespace mirovane
