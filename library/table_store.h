// The table store: the program's persistent record tables, a current table chosen by name and a
// current record per table. Every operation is durable when it returns.
// Not thread-safe: one thread (the user-interface thread) uses a store. A scan over many
// records (scanTexts) may call the caller's test on threads of the store's own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mirovane {

enum class FieldType { None, Integer, Text };

struct FieldDescription {
  std::string name;  // GBK, at most 16 bytes; empty ends a list
  FieldType type = FieldType::None;
  int maxTextLength = 20;  // bytes, 1..1024; text fields only
};

// A field value: a 32-bit integer or GBK text bytes.
using FieldValue = std::variant<std::int32_t, std::string>;

// A field named case-insensitively (GBK bytes) or by its 1-based number.
using FieldRef = std::variant<std::string_view, int>;

// The only kind of condition the program uses: a field equals a value, byte for byte.
struct Condition {
  std::string field;
  FieldValue value;
};

// Why the last failed operation failed, for the messages shown at start-up.
enum class StoreError {
  None,
  NoCurrentTable,
  NoRecord,         // position is not a record
  InvalidArgument,  // bad field list, unknown field, value of the wrong kind
  AlreadyOpen,
  NotATable,  // file exists but is not a table of ours (garbage, other schema)
  Io,         // the file system or the database engine failed
  Busy,       // another process held the file too long
  // A library on a server: the role lacks the right the operation needs.
  NoPermission,
  // A library on a server: the connection is lost or the server cannot be reached.
  Disconnected,
  // A library on a server: another member changed the table since this store's caller read
  // it, and the write that assumed the old state was refused.
  Conflict,
};

// How tables are read when they are opened: at once, or on a worker thread so that the open
// returns at once and the table's records arrive while the program goes on.
struct BackgroundLoading {
  bool enabled = false;
  // Files smaller than this load at once all the same.
  std::int64_t minFileBytes = 4 << 20;
  // Runs on the loading thread before it reads anything; tests hold the load here.
  std::function<void()> beforeLoadForTesting;
  // A large table is read in slices of about this many records on several threads at once.
  std::int64_t rowsPerSlice = 200000;
  // A scan of a table still loading (scanTexts) reads its file in slices of about this many
  // bytes on several threads at once, at most one per core.
  std::int64_t scanSliceBytes = 8 << 20;
};

// A record found by a scan: its stable key (as recordKey gives it) and a text of it.
struct ScanHit {
  std::int64_t key = -1;
  std::string text;
  bool operator==(const ScanHit&) const = default;
};

// Decides on the text of one record. It may run on several threads at once, each with texts
// of other records, and so must be safe to call that way.
using TextTest = std::function<bool(std::string_view)>;

class TableStore {
 public:
  virtual ~TableStore() = default;

  // Paths are file-system (UTF-8) paths.
  virtual bool createTable(const std::string& path, std::span<const FieldDescription> fields) = 0;
  virtual bool openTable(const std::string& path) = 0;
  // Applies to tables opened afterwards. While a table loads in the background, record count,
  // field count and names, positions and select table answer at once (the count from the
  // file's own record); the first operation that needs the records waits for the load.
  virtual void setBackgroundLoading(BackgroundLoading options) { (void)options; }
  virtual bool selectTable(std::string_view name) = 0;
  virtual void closeAllTables() = 0;

  // Name of the current table (as derived from its file), empty when there is none.
  virtual std::string currentTableName() const = 0;

  virtual std::int64_t recordCount() = 0;
  // The record count of the open table of this name, outside changes included, for readers
  // that run from a timer or the event loop and so may run inside any handler: changes neither
  // the current table, any table's current record or records, nor the last error. nullopt
  // when no table of that name is open or its count cannot be read now.
  virtual std::optional<std::int64_t> recordCountOf(std::string_view name) = 0;
  virtual int fieldCount() = 0;
  virtual std::string fieldName(int number) = 0;
  // Type and width of a field of the current table; nullopt when there is no such field.
  virtual std::optional<FieldDescription> fieldDescription(int number) = 0;

  // -1 before the first record, 0..count-1 a record, count past the end; -1 without a table.
  virtual std::int64_t currentRecord() = 0;
  virtual bool goToFirstRecord() = 0;
  virtual bool skip(std::int64_t n = 1) = 0;

  // The stable key of the current record: it names that record, whatever is added or purged
  // around it, until the record itself is purged; after a clear a key may name a new record.
  // -1 when there is no current record or the store keeps no keys.
  virtual std::int64_t recordKey() { return -1; }
  // Takes in outside changes as go to first record does, then makes the record with this key
  // current; false, the current record unchanged, when no record has it.
  virtual bool goToRecordKey(std::int64_t key) {
    (void)key;
    return false;
  }

  // Value in the current record; "" or 0 (by the field's type) when there is no record.
  virtual FieldValue readField(FieldRef field) = 0;
  virtual bool isDeleted() = 0;  // mark of the current record

  virtual bool writeField(std::string_view field, const FieldValue& value) = 0;
  // Values in field order; missing trailing values are stored as 0 or "".
  virtual bool addRecord(std::span<const FieldValue> values) = 0;
  virtual bool findRecord(const Condition& condition) = 0;
  // Without a condition: the current record only.
  virtual bool replaceField(std::string_view field, const FieldValue& value) = 0;
  virtual bool replaceField(const Condition& condition, std::string_view field,
                            const FieldValue& value) = 0;
  virtual bool deleteRecord() = 0;
  virtual bool deleteRecord(const Condition& condition) = 0;
  virtual bool purgeDeletedRecords() = 0;
  virtual bool clearTable() = 0;

  // Groups the following operations on the current table into one transaction: after a crash
  // or a rollback the table is as it was before beginBatch. Batches do not nest.
  virtual bool beginBatch() = 0;
  virtual bool commitBatch() = 0;
  virtual void rollbackBatch() = 0;

  virtual StoreError lastError() const = 0;
  // Engine or system detail of the last failure (UTF-8), for messages; may be empty.
  virtual std::string lastErrorDetail() const = 0;

  // Conveniences over readField.
  std::string readText(FieldRef field);
  std::int32_t readInt(FieldRef field);

  // The text of a field of the current record without copying it, for scans over many
  // records; "" when readField would not give a text.
  // REQUIRES: the view is used only until the next operation on this store.
  virtual std::string_view readTextView(FieldRef field);

  // The records of the current table whose text in field `test` passes `passes`, marked-deleted
  // records included, in record order: each with its key and its text in field `give`. A field
  // that is not a text field reads as "", as readTextView gives it. Takes in outside changes
  // first, as go to first record does, and leaves the current record past the end, as
  // stepping through every record would. A table still loading in the background is scanned
  // without waiting for the load; the keys stay valid once it is done.
  // nullopt on a failure, which lastError tells: NoCurrentTable, or InvalidArgument for a
  // field the table does not have; or the store's failure to read the records.
  virtual std::optional<std::vector<ScanHit>> scanTexts(FieldRef test, const TextTest& passes,
                                                        FieldRef give);

 private:
  std::string m_viewBuffer;  // backs readTextView where a store has no cheaper way
};

// How the SQLite store waits: an operation that meets another process's write lock waits this
// long for it before failing with Busy.
struct StoreOptions {
  int busyTimeoutMs = 2000;
};

// The store over SQLite database files.
std::unique_ptr<TableStore> makeSqliteTableStore(StoreOptions options = {});

}  // namespace mirovane
