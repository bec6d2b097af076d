// A real tag table for the tag tests: start-up opening in a temporary program directory, the
// tag table's records as rows, and a store wrapper that logs the table work and fails the
// k-th added record or the commit on request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "library/startup.h"
#include "library/table_store.h"
#include "tests/support/temp_dir.h"

namespace mirovane::testing {

// (父ID, 本ID, 标签内容 as UTF-8) of one record.
using Row = std::tuple<int, int, std::string>;
using Rows = std::vector<Row>;

class TagTableFixture {
 public:
  TagTableFixture() { reopen(); }
  // Closes everything and runs start-up opening again on the same directory, as a restart.
  void reopen();
  TableStore& store() { return *m_store; }
  Rows rows();
  // Appends records as given (texts UTF-8), as another program might have written them.
  void append(const Rows& rows);

 private:
  TempDir m_dir;
  std::unique_ptr<TableStore> m_store;
  FieldDescriptionList m_fields = emptyFieldDescriptionList();
};

// Forwards every call to a real store.
class WrappedStore : public TableStore {
 public:
  explicit WrappedStore(TableStore& inner) : m_inner(inner) {}

  int failAddRecordNumber = 0;  // 1-based; 0 never
  bool failCommit = false;
  std::vector<std::string> log;  // the table work, in order

  bool createTable(const std::string& path, std::span<const FieldDescription> fields) override {
    return m_inner.createTable(path, fields);
  }
  bool openTable(const std::string& path) override { return m_inner.openTable(path); }
  bool selectTable(std::string_view name) override { return m_inner.selectTable(name); }
  void closeAllTables() override { m_inner.closeAllTables(); }
  std::string currentTableName() const override { return m_inner.currentTableName(); }
  std::int64_t recordCount() override { return m_inner.recordCount(); }
  int fieldCount() override { return m_inner.fieldCount(); }
  std::string fieldName(int number) override { return m_inner.fieldName(number); }
  std::optional<FieldDescription> fieldDescription(int number) override {
    return m_inner.fieldDescription(number);
  }
  std::int64_t currentRecord() override { return m_inner.currentRecord(); }
  bool goToFirstRecord() override { return m_inner.goToFirstRecord(); }
  bool skip(std::int64_t n) override { return m_inner.skip(n); }
  FieldValue readField(FieldRef field) override { return m_inner.readField(field); }
  bool isDeleted() override { return m_inner.isDeleted(); }
  bool writeField(std::string_view field, const FieldValue& value) override;
  bool addRecord(std::span<const FieldValue> values) override;
  bool findRecord(const Condition& condition) override;
  bool replaceField(std::string_view field, const FieldValue& value) override {
    return m_inner.replaceField(field, value);
  }
  bool replaceField(const Condition& condition, std::string_view field,
                    const FieldValue& value) override {
    return m_inner.replaceField(condition, field, value);
  }
  bool deleteRecord() override { return m_inner.deleteRecord(); }
  bool deleteRecord(const Condition& condition) override { return m_inner.deleteRecord(condition); }
  bool purgeDeletedRecords() override { return m_inner.purgeDeletedRecords(); }
  bool clearTable() override;
  bool beginBatch() override;
  bool commitBatch() override;
  void rollbackBatch() override;
  StoreError lastError() const override {
    return m_injected ? StoreError::Io : m_inner.lastError();
  }
  std::string lastErrorDetail() const override {
    return m_injected ? "injected failure" : m_inner.lastErrorDetail();
  }

 private:
  TableStore& m_inner;
  int m_adds = 0;
  bool m_injected = false;
};

}  // namespace mirovane::testing
