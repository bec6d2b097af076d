// Copying a whole library (both tables) from one table store to another: a data folder to a
// server library and back. Every record is copied with its fields and its deleted mark, in
// record order. Not thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "library/store_failure.h"
#include "library/table_store.h"

namespace mirovane::pgstore {

enum class TransferResult {
  Done,
  TargetNotEmpty,  // a table of the target holds records and replace was not asked for
  Failed,          // a store failed: failure tells, and the target table is as it was
};

struct TransferOutcome {
  TransferResult result = TransferResult::Done;
  std::string table;  // the table the failure or the refusal concerns
  StoreFailure failure;
  std::int64_t tagRecords = 0;
  std::int64_t fileTagRecords = 0;
};

// REQUIRES: both tables open in both stores. Each target table is replaced in one batch.
TransferOutcome copyLibrary(TableStore& from, TableStore& to, bool replace);

}  // namespace mirovane::pgstore
