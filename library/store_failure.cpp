/*
 * Pairs a store's last error with its detail, layout left None.
 */
#include "library/store_failure.h"

namespace mirovane {

StoreFailure lastFailure(const TableStore& store) {
  return {store.lastError(), store.lastErrorDetail()};
}

}  // namespace mirovane
