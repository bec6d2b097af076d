/*
 * Copies the tag table and the file-tag table between two stores by reading a table wholly into
 * memory and writing it back in one batch. copyLibrary first checks both target tables, so a
 * refusal happens before anything is written. Each table then commits on its own: a failure in the
 * second leaves the first one replaced.
 */
#include "pgstore/library_transfer.h"

#include <vector>

#include "library/schema.h"

namespace mirovane::pgstore {
namespace {

struct Record {
  std::vector<FieldValue> values;
  bool deleted = false;
};

std::vector<Record> readAll(TableStore& store) {
  std::vector<Record> records;
  // Reading depends on the store's cursor: start at the first record, then skip() once per record.
  // Fields are numbered from 1, so field k lands in values[k - 1].
  store.goToFirstRecord();
  const std::int64_t count = store.recordCount();
  const int fields = store.fieldCount();
  records.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i) {
    Record r;
    for (int k = 1; k <= fields; ++k)
      r.values.push_back(store.readField(k));
    r.deleted = store.isDeleted();
    records.push_back(std::move(r));
    store.skip();
  }
  return records;
}

bool writeAll(TableStore& store, const std::vector<Record>& records) {
  if (!store.beginBatch())
    return false;
  // Clearing inside the batch lets a rollback bring the old records back. An empty list still
  // clears the table and commits.
  bool ok = store.clearTable();
  for (std::size_t i = 0; ok && i < records.size(); ++i) {
    ok = store.addRecord(records[i].values);
    // deleteRecord takes no record number, so this relies on the record just added being the
    // current one.
    if (ok && records[i].deleted)
      ok = store.deleteRecord();
  }
  if (ok)
    return store.commitBatch();
  const StoreFailure failure = lastFailure(store);
  store.rollbackBatch();
  (void)failure;
  return false;
}

}  // namespace

TransferOutcome copyLibrary(TableStore& from, TableStore& to, bool replace) {
  TransferOutcome outcome;
  const char* tables[] = {schema::kTagTable, schema::kFileTagTable};
  for (const char* table : tables) {
    if (!to.selectTable(table)) {
      return {TransferResult::Failed, table, lastFailure(to)};
    }
    to.goToFirstRecord();
    if (to.recordCount() > 0 && !replace)
      return {TransferResult::TargetNotEmpty, table, {}};
  }
  for (const char* table : tables) {
    if (!from.selectTable(table))
      return {TransferResult::Failed, table, lastFailure(from)};
    const std::vector<Record> records = readAll(from);
    if (!to.selectTable(table))
      return {TransferResult::Failed, table, lastFailure(to)};
    if (!writeAll(to, records)) {
      outcome = {TransferResult::Failed, table, lastFailure(to)};
      return outcome;
    }
    (table == tables[0] ? outcome.tagRecords : outcome.fileTagRecords) =
        static_cast<std::int64_t>(records.size());
  }
  return outcome;
}

}  // namespace mirovane::pgstore
