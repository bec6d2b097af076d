// The table store's reading of whole tables on threads of its own: the background load of a
// table's records into a mirror, read in slices of ids on several connections at once, and the
// scan of a table's texts straight from its file in slices while that load runs; and the
// judging of many texts on several threads. Internal to the store (sqlite_table_store.cpp).
// Thread-safe as stated per function; a LoadControl is shared between one owner and the
// threads of its load.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "library/table_mirror.h"
#include "library/table_store.h"

namespace mirovane {

// What the owner of a background load tells its threads, which look at it before each record.
struct LoadControl {
  // Set when the table closes: a load nobody will use stops.
  std::atomic<bool> cancel = false;
  // Set while a scan of the file runs, which then has the cores to itself.
  std::atomic<bool> hold = false;

  // Waits while the load is held; false once it is cancelled.
  bool goOn() const {
    if (hold.load(std::memory_order_relaxed))
      hold.wait(true);
    return !cancel.load(std::memory_order_relaxed);
  }
  void release() {
    hold = false;
    hold.notify_all();
  }
};

// What a load hands over: the records, and the file's change counters they are as of.
struct LoadedTable {
  TableMirror mirror;
  std::int64_t generation = -1;
  std::int64_t seq = -1;
};

// Room for these many records (or bytes), and for the table to grow by a quarter.
std::size_t withRoom(std::size_t size);

// Reads the table at path (of fileBytes) into loaded.mirror, which starts as `empty` (a mirror
// of its fields), with the change counters; slices of about rowsPerSlice records are read on
// threads of their own, all of one state of the file. Each connection waits up to busyTimeoutMs
// for a writer. False on a failure or once control is cancelled. Runs on the caller's thread.
bool loadInSlices(const std::string& path, const std::string& columns, std::size_t fileBytes,
                  std::int64_t rowsPerSlice, const TableMirror& empty, int busyTimeoutMs,
                  const LoadControl& control, LoadedTable& loaded);

// The records of the file at path whose text in field `test` passes, each with its id and its
// text in field `give`, read in slices of about sliceBytes on threads of their own (at most one
// per core), all of one state of the file; *scanned gets the number of records read. nullopt
// when the file cannot be read so (a write-ahead log, other fields, a waiting writer, a failed
// thread or read), for the caller to read its mirror instead. The load under `load` is held
// while the scan runs.
std::optional<std::vector<ScanHit>> scanFileInSlices(const std::string& path,
                                                     const std::vector<FieldDescription>& fields,
                                                     int test, int give, const TextTest& passes,
                                                     std::int64_t fileBytes,
                                                     std::int64_t sliceBytes, int busyTimeoutMs,
                                                     LoadControl& load, std::int64_t& scanned);

// Whether each text passes (1) or not (0), judged on several threads where there are many.
std::vector<char> judgeInParallel(std::span<const std::string_view> texts, const TextTest& passes);

}  // namespace mirovane
