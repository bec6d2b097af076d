// A table store decorator for failure tests: forwards everything to a real store, logs the
// table work, and fails the k-th write or the commit on request, as a full disk would.
// Not thread-safe, like the store it wraps.
#pragma once

#include <string>
#include <vector>

#include "library/table_store.h"

namespace mirovane::testing {

class FailingStore : public TableStore {
 public:
  // REQUIRES: inner outlives this store.
  explicit FailingStore(TableStore& inner) : m_inner(inner) {}

  // The failWrite-th write counted from construction (1-based; 0: none) fails without
  // reaching the inner store. Writes are writeField, addRecord, both replaceField, both
  // deleteRecord, purgeDeletedRecords and clearTable. Set failWrite again to fail another.
  // As in the real store, a write failing inside a batch makes that batch's commit fail too.
  int failWrite = 0;
  // Every commitBatch fails; the inner batch is rolled back, as a failed commit leaves it.
  bool failCommit = false;

  // The table work in order, one line each: "begin", "commit", "rollback", "clear", "purge",
  // "delete", "find <value>", "write <value>", "replace <value>" and "add <v1> <v2> ...", where
  // a value is an integer in decimal or a text as UTF-8.
  std::vector<std::string> log;
  // Writes counted so far, failed ones included.
  int writes() const { return m_writes; }

  bool createTable(const std::string& path, std::span<const FieldDescription> fields) override {
    return m_inner.createTable(path, fields);
  }
  bool openTable(const std::string& path) override { return m_inner.openTable(path); }
  bool selectTable(std::string_view name) override { return m_inner.selectTable(name); }
  void closeAllTables() override { m_inner.closeAllTables(); }
  std::string currentTableName() const override { return m_inner.currentTableName(); }
  std::int64_t recordCount() override { return m_inner.recordCount(); }
  std::optional<std::int64_t> recordCountOf(std::string_view name) override {
    return m_inner.recordCountOf(name);
  }
  int fieldCount() override { return m_inner.fieldCount(); }
  std::string fieldName(int number) override { return m_inner.fieldName(number); }
  std::optional<FieldDescription> fieldDescription(int number) override {
    return m_inner.fieldDescription(number);
  }
  std::int64_t currentRecord() override { return m_inner.currentRecord(); }
  bool goToFirstRecord() override { return m_inner.goToFirstRecord(); }
  bool skip(std::int64_t n) override { return m_inner.skip(n); }
  std::int64_t recordKey() override { return m_inner.recordKey(); }
  bool goToRecordKey(std::int64_t key) override { return m_inner.goToRecordKey(key); }
  FieldValue readField(FieldRef field) override { return m_inner.readField(field); }
  std::string_view readTextView(FieldRef field) override { return m_inner.readTextView(field); }
  bool isDeleted() override { return m_inner.isDeleted(); }
  std::optional<std::vector<ScanHit>> scanTexts(FieldRef test, const TextTest& passes,
                                                FieldRef give) override {
    return m_inner.scanTexts(test, passes, give);
  }
  bool findRecord(const Condition& condition) override;

  bool writeField(std::string_view field, const FieldValue& value) override;
  bool addRecord(std::span<const FieldValue> values) override;
  bool replaceField(std::string_view field, const FieldValue& value) override;
  bool replaceField(const Condition& condition, std::string_view field,
                    const FieldValue& value) override;
  bool deleteRecord() override;
  bool deleteRecord(const Condition& condition) override;
  bool purgeDeletedRecords() override;
  bool clearTable() override;

  bool beginBatch() override;
  bool commitBatch() override;
  void rollbackBatch() override;

  // An injected failure reads as StoreError::Io with the detail "injected failure" until the
  // next write or batch operation.
  StoreError lastError() const override;
  std::string lastErrorDetail() const override;

 private:
  // Counts a write; true when this one is to fail (and marks the failure as the last error).
  bool failsNow();

  TableStore& m_inner;
  int m_writes = 0;
  bool m_injected = false;
  bool m_inBatch = false;
  bool m_batchBroken = false;  // an injected write failed inside the open batch
};

}  // namespace mirovane::testing
