// One write transaction into a table file without the table store: rows are read once, in
// table order, and written by id, so that nothing of the table is held in memory but four
// bytes per record (its id) and a bit per record (whether it was rewritten). The rows, their
// change stamps and the state row come out as the store would have written the same changes
// in one batch (table_file.h), so every reader, the store included, takes them in as it takes
// in the store's own commits. For a tool that writes a large table once and ends.
// Not thread-safe: one thread uses a writer.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/startup.h"
#include "library/table_store.h"

namespace mirovane {

class TableFileWriter {
 public:
  // The table at path, examined as examineTable does and opened for writing; its fields must
  // be expected's. nullptr with *problem set when it cannot be. A file of the layout before
  // the change counters gets them, as the store's open gives them.
  static std::unique_ptr<TableFileWriter> open(const std::string& path,
                                               std::span<const FieldDescription> expected,
                                               StartupProblem* problem, StoreOptions options = {});
  ~TableFileWriter();  // rolls back a transaction still open
  TableFileWriter(const TableFileWriter&) = delete;
  TableFileWriter& operator=(const TableFileWriter&) = delete;

  const std::vector<FieldDescription>& fields() const { return m_fields; }

  // Starts the one transaction, holding the write lock until commit or rollback, so that the
  // positions read afterwards stay those of the file.
  bool begin();
  // Durable when it returns true (synchronous writes, as the store's); on false the
  // transaction is rolled back and the file is as it was before begin.
  bool commit();
  void rollback();

  // Removes every record.
  // REQUIRES (for these four): inside the transaction.
  bool clear();
  // Calls each for every record in table order with its position and the texts of its fields
  // ("" for an integer field), each valid during the call; each returns false to stop, which
  // is no failure. It also learns the records' ids, which writeText needs.
  // REQUIRES: once per transaction at most, before any clear or addRecord.
  bool forEachRecord(const std::function<bool(std::int64_t position,
                                              std::span<const std::string_view> texts)>& each);
  // Appends a record: values in field order, missing trailing values stored as 0 or "".
  bool addRecord(std::span<const FieldValue> values);
  // Writes text field k (0-based) of the record at position, which forEachRecord visited.
  bool writeText(std::int64_t position, std::size_t k, std::string_view value);

  StoreError lastError() const { return m_error; }
  std::string lastErrorDetail() const { return m_detail; }

 private:
  TableFileWriter() = default;
  bool fail(StoreError error, std::string detail = {});
  bool failEngine(int rc);
  bool prepare();

  std::string m_fullPath;  // the lock registration's key
  std::vector<FieldDescription> m_fields;
  sqlite3* m_db = nullptr;
  struct Statements;
  std::unique_ptr<Statements> m_statements;
  bool m_open = false;    // inside the transaction
  bool m_broken = false;  // a statement failed in it: only the rollback is left
  bool m_walked = false;
  std::int64_t m_generation = 0;
  std::int64_t m_seq = 0;
  std::int64_t m_lastId = 0;
  bool m_removesRows = false;
  std::vector<std::uint32_t> m_ids;  // by position, of the records forEachRecord read
  std::vector<bool> m_rewritten;     // by position, among those
  std::int64_t m_rewrittenCount = 0;
  std::int64_t m_added = 0;
  std::int64_t m_kept = 0;  // records of the file before the transaction still there
  StoreError m_error = StoreError::None;
  std::string m_detail;
};

}  // namespace mirovane
