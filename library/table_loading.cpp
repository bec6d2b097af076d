#include "library/table_loading.h"

#include <malloc.h>

#include <algorithm>
#include <latch>
#include <system_error>
#include <thread>

#include "library/sqlite_handle.h"
#include "library/table_scan.h"

namespace mirovane {
namespace {

using sqlite::Statement;

// One read-only connection for a background load; closed on destruction.
struct ReadConnection {
  sqlite3* db = nullptr;
  ReadConnection(const std::string& path, int busyTimeoutMs) {
    if (sqlite::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, &db) != SQLITE_OK) {
      sqlite3_close(db);
      db = nullptr;
      return;
    }
    sqlite3_busy_timeout(db, busyTimeoutMs);
  }
  ~ReadConnection() { sqlite3_close(db); }
  ReadConnection(const ReadConnection&) = delete;
  ReadConnection& operator=(const ReadConnection&) = delete;
};

// The records with ids from..to into part; false on a failure or once the load is cancelled.
bool readSlice(sqlite3* db, const std::string& columns, std::int64_t from, std::int64_t to,
               TableMirror& part, const LoadControl& control) {
  Statement rows(db, "SELECT " + columns + " FROM records WHERE id BETWEEN ?1 AND ?2 ORDER BY id");
  if (!rows.ok())
    return false;
  rows.bindInt(1, from);
  rows.bindInt(2, to);
  int rc = SQLITE_DONE;
  while (control.goOn() && (rc = rows.step()) == SQLITE_ROW)
    part.appendRow(rows);
  rows.reset();
  return rc == SQLITE_DONE && !control.cancel;
}

}  // namespace

// Room for these many records (or the records of a file of these many bytes) and for the
// table to grow by a quarter: a mirror regrown while records come in would copy all of them
// at once, and room reserved but not yet written costs no memory.
std::size_t withRoom(std::size_t size) {
  return size + size / 4;
}

// Reads the table at path into loader.mirror (an empty mirror of its fields) with its change
// counters. Large tables are read in slices of ids on several threads at once, each with a
// connection of its own; they all read one state of the file, since the first connection's
// read transaction keeps writers from committing until the others have begun theirs (the
// counters are compared to make sure). Reads go through the page cache, not a mapping of the
// whole file: mapped pages would count beside the mirror in the process's memory.
// Each slice beyond the first costs a connection with its page cache and a heap of its own,
// which stay in the process's memory after the load: a few slices give most of the speed.
constexpr std::int64_t kMaxSlices = 3;

bool loadInSlices(const std::string& path, const std::string& columns, std::size_t fileBytes,
                  std::int64_t rowsPerSlice, const TableMirror& empty, int busyTimeoutMs,
                  const LoadControl& control, LoadedTable& loader) {
  ReadConnection main(path, busyTimeoutMs);
  if (main.db == nullptr || sqlite::exec(main.db, "BEGIN") != SQLITE_OK)
    return false;
  struct Counters {
    std::int64_t generation = -1, seq = -1, count = 0, minId = 0, maxId = -1;
    bool ok = false;
  };
  auto readCounters = [](sqlite3* db) {
    Counters c;
    Statement state(db,
                    "SELECT generation, seq, count, (SELECT min(id) FROM records), "
                    "(SELECT max(id) FROM records) FROM state");
    if (state.ok() && state.step() == SQLITE_ROW) {
      c = {state.columnInt(0),
           state.columnInt(1),
           state.columnInt(2),
           state.columnInt(3),
           state.columnIsNull(4) ? -1 : state.columnInt(4),
           true};
    }
    return c;
  };
  const Counters counters = readCounters(main.db);
  bool ok = counters.ok;
  loader.generation = counters.generation;
  loader.seq = counters.seq;
  const std::int64_t span = counters.maxId - counters.minId + 1;
  const auto slices = static_cast<int>(std::clamp<std::int64_t>(
      std::min<std::int64_t>(counters.count / std::max<std::int64_t>(rowsPerSlice, 1),
                             std::max(1u, std::thread::hardware_concurrency() / 2)),
      1, kMaxSlices));
  std::vector<TableMirror> parts(static_cast<std::size_t>(slices), empty);
  const auto share = static_cast<std::size_t>(counters.count / slices + 1);
  parts[0].reserve(withRoom(static_cast<std::size_t>(counters.count)), withRoom(fileBytes));
  std::vector<std::thread> helpers;
  std::vector<char> partOk(static_cast<std::size_t>(slices), 0);
  auto bounds = [&](int k) {
    const std::int64_t from = counters.minId + span * k / slices;
    const std::int64_t to =
        k + 1 == slices ? counters.maxId : counters.minId + span * (k + 1) / slices - 1;
    return std::pair{from, to};
  };
  for (int k = 1; ok && k < slices; ++k) {
    parts[static_cast<std::size_t>(k)].reserve(share, fileBytes / static_cast<std::size_t>(slices));
    try {
      helpers.emplace_back([&, k] {
        ReadConnection helper(path, busyTimeoutMs);
        if (helper.db == nullptr || sqlite::exec(helper.db, "BEGIN") != SQLITE_OK)
          return;
        const Counters seen = readCounters(helper.db);
        const auto [from, to] = bounds(k);
        partOk[static_cast<std::size_t>(k)] =
            seen.ok && seen.generation == counters.generation && seen.seq == counters.seq &&
            readSlice(helper.db, columns, from, to, parts[static_cast<std::size_t>(k)], control);
        sqlite::exec(helper.db, "COMMIT");
      });
    } catch (const std::system_error&) {
      ok = false;  // no thread for this slice: the load fails, the store reads the table itself
      break;
    }
  }
  if (ok && counters.maxId >= counters.minId) {
    const auto [from, to] = bounds(0);
    partOk[0] = readSlice(main.db, columns, from, to, parts[0], control);
  } else {
    partOk[0] = 1;  // an empty table
  }
  for (std::thread& h : helpers)
    h.join();
  sqlite::exec(main.db, "COMMIT");
  for (int k = 0; k < slices; ++k)
    ok = ok && partOk[static_cast<std::size_t>(k)] != 0;
  if (!ok)
    return false;
  loader.mirror = std::move(parts[0]);
  for (int k = 1; k < slices; ++k)
    loader.mirror.appendAll(std::move(parts[static_cast<std::size_t>(k)]));
  parts.clear();
  // The slices were built in the helper threads' own heaps; hand what they freed back to the
  // system rather than keep it beside the mirror.
  malloc_trim(0);
  return loader.mirror.rows() == counters.count;
}

// The hits of scanTexts read from the file at path (of fileBytes) in slices of about
// sliceBytes, each on a thread of its own (at most one per core), all of one state of the
// file, with the number of records read. nullopt when the file cannot be read so (it keeps a
// write-ahead log, its fields differ from `fields`, a writer is waiting, a thread or a read
// failed), for the caller to read its mirror instead. Every connection is closed and its
// memory handed back on return. The load is held from when the first slice could be opened
// (before, a writer waiting for the load may hold the scan back) until the scan ends.
std::optional<std::vector<ScanHit>> scanFileInSlices(const std::string& path,
                                                     const std::vector<FieldDescription>& fields,
                                                     int test, int give, const TextTest& passes,
                                                     std::int64_t fileBytes,
                                                     std::int64_t sliceBytes, int busyTimeoutMs,
                                                     LoadControl& load, std::int64_t& scanned) {
  const std::int64_t cores = std::max(1u, std::thread::hardware_concurrency());
  const int slices = static_cast<int>(
      std::clamp<std::int64_t>(fileBytes / std::max<std::int64_t>(sliceBytes, 1), 1, cores));
  auto open = [&](int k) {
    std::unique_ptr<TableScanner> scanner =
        TableScanner::open(path, nullptr,
                           TableScanner::Slice{.index = k,
                                               .count = slices,
                                               .busyTimeoutMs = k == 0 ? busyTimeoutMs : 0,
                                               // Mapped pages would count beside the mirror
                                               // that loads meanwhile.
                                               .mapFile = false});
    if (scanner &&
        (!scanner->isRollbackJournal() || !table_file::sameFields(scanner->fields(), fields)))
      scanner.reset();
    return scanner;
  };
  const bool testText = fields[static_cast<std::size_t>(test)].type == FieldType::Text;
  const bool giveText = fields[static_cast<std::size_t>(give)].type == FieldType::Text;
  struct Part {
    std::vector<ScanHit> hits;
    std::int64_t records = 0;
    bool ok = false;
  };
  auto scan = [&](std::unique_ptr<TableScanner> scanner, Part& part) {
    while (scanner->next()) {
      ++part.records;
      if (passes(testText ? scanner->text(static_cast<std::size_t>(test)) : std::string_view())) {
        part.hits.push_back(
            {scanner->id(), giveText ? std::string(scanner->text(static_cast<std::size_t>(give)))
                                     : std::string()});
      }
    }
    part.ok = !scanner->failure();
  };

  // The first scanner's shared lock keeps writers from committing while the others open, so
  // that all see its state; it is let go only once they have all opened. The others never
  // wait: a writer queued behind that lock would wait for them in turn.
  std::unique_ptr<TableScanner> first = open(0);
  if (!first)
    return std::nullopt;
  load.hold = true;
  struct Release {
    LoadControl& load;
    ~Release() { load.release(); }
  } release{load};
  std::vector<Part> parts(static_cast<std::size_t>(slices));
  std::latch opened(slices);
  std::vector<std::thread> threads;
  for (int k = 1; k < slices; ++k) {
    try {
      threads.emplace_back([&, k] {
        std::unique_ptr<TableScanner> scanner = open(k);
        opened.count_down();
        if (scanner)
          scan(std::move(scanner), parts[static_cast<std::size_t>(k)]);
      });
    } catch (const std::system_error&) {
      // No thread for this slice: the scan fails, and the slices not started count as opened.
      opened.count_down(slices - k);
      break;
    }
  }
  opened.arrive_and_wait();
  scan(std::move(first), parts[0]);
  for (std::thread& thread : threads)
    thread.join();
  std::optional<std::vector<ScanHit>> hits;
  if (std::all_of(parts.begin(), parts.end(), [](const Part& p) { return p.ok; })) {
    std::size_t total = 0;
    for (const Part& part : parts)
      total += part.hits.size();
    hits.emplace();
    hits->reserve(total);
    scanned = 0;
    for (Part& part : parts) {
      scanned += part.records;
      hits->insert(hits->end(), std::make_move_iterator(part.hits.begin()),
                   std::make_move_iterator(part.hits.end()));
    }
  }
  parts.clear();
  // The scanners' page caches and the parts lived in the threads' own heaps.
  malloc_trim(0);
  return hits;
}

// Whether each text passes, judged in parts of at least kJudgedPerThread texts on a thread
// each, at most one per core; on this thread alone where no other thread can be had.
constexpr std::size_t kJudgedPerThread = 65536;

std::vector<char> judgeInParallel(std::span<const std::string_view> texts, const TextTest& passes) {
  std::vector<char> passed(texts.size(), 0);
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t parts = std::clamp<std::size_t>(texts.size() / kJudgedPerThread, 1, cores);
  auto judge = [&](std::size_t part) {
    const std::size_t end = texts.size() * (part + 1) / parts;
    for (std::size_t i = texts.size() * part / parts; i < end; ++i)
      passed[i] = passes(texts[i]) ? 1 : 0;
  };
  std::vector<std::thread> threads;
  std::size_t part = 1;
  for (; part < parts; ++part) {
    try {
      threads.emplace_back(judge, part);
    } catch (const std::system_error&) {
      break;
    }
  }
  // The parts no thread took, then part 0.
  for (std::size_t rest = part; rest < parts; ++rest)
    judge(rest);
  judge(0);
  for (std::thread& thread : threads)
    thread.join();
  return passed;
}

}  // namespace mirovane
