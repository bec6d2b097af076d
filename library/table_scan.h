// A read-only, one-pass scan of a table file: its field descriptions, then its records in
// record order (marked-deleted ones included, with their mark), straight from the file without
// the table store or its in-memory mirror. For tools that read a table once and end, and for
// a store's scan of a table whose records have not been loaded yet.
// Not thread-safe: one thread uses a scanner; separate scanners may run on separate threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "library/table_file.h"
#include "library/table_store.h"

namespace mirovane {

// The whole scan sees one state of the file: changes other processes commit while it runs are
// not seen. Nothing is ever written to the file. The file is held open (and, while records are
// read, under a shared lock that keeps writers waiting) until the scanner is destroyed or
// next() has returned false, so keep a scan short-lived.
class TableScanner {
 public:
  // Opens path (file-system, UTF-8) and reads its fields; nullptr with *failure set when the
  // file cannot be read or is not a table of ours.
  static std::unique_ptr<TableScanner> open(const std::string& path,
                                            table_file::Failure* failure = nullptr);

  // One of `count` slices of a table, cut by record id into spans of about equal width, so
  // that several scanners (on several threads) can share one pass; slice `index` visits its
  // records in record order, and positions then count from 0 within the slice. Opening waits
  // up to busyTimeoutMs for a writer to let it in.
  struct Slice {
    int index = 0;
    int count = 1;
    int busyTimeoutMs = 2000;
    // Reads the pages through a mapping of the file, which spares a copy of each but counts
    // every page read in the process's memory until the scanner goes; else through a page
    // cache of the scanner's own of a few pages.
    bool mapFile = true;
  };
  // Scanners of one file opened while another scanner of it is still open see the state that
  // one sees when the file keeps a rollback journal (isRollbackJournal): the first one's shared
  // lock keeps every writer from committing meanwhile.
  static std::unique_ptr<TableScanner> open(const std::string& path, table_file::Failure* failure,
                                            const Slice& slice);

  // True when the file keeps a rollback journal (not a write-ahead log).
  bool isRollbackJournal() const { return m_rollbackJournal; }

  ~TableScanner();
  TableScanner(const TableScanner&) = delete;
  TableScanner& operator=(const TableScanner&) = delete;

  const std::vector<FieldDescription>& fields() const { return m_fields; }

  // Moves to the next record (the first on the first call); false at the end or on a failure,
  // which failure() then tells.
  bool next();
  std::optional<table_file::Failure> failure() const { return m_failure; }

  // The current record. Positions count from 0 in record order, as the store's do.
  // REQUIRES: the last next() returned true; k < fields().size(); for text(k) field k is a
  // text field, for integer(k) an integer field. A view is valid until the next call of next().
  std::int64_t position() const { return m_position; }
  // The stable key the file keeps the record under (the store's record key).
  std::int64_t id() const;
  bool deleted() const;
  std::string_view text(std::size_t k) const;
  std::int32_t integer(std::size_t k) const;

 private:
  struct Engine;
  explicit TableScanner(std::unique_ptr<Engine> engine, std::vector<FieldDescription> fields);

  std::unique_ptr<Engine> m_engine;
  std::vector<FieldDescription> m_fields;
  std::int64_t m_position = -1;
  bool m_rollbackJournal = true;
  bool m_ended = false;
  std::optional<table_file::Failure> m_failure;
};

}  // namespace mirovane
