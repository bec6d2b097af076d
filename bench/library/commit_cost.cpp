/*
 * Times single-row durable commits through the table store and through SQLite directly, in new
 * files in one directory so that both use the same disk. reportCommitCost adds records, replaces a
 * field in each of them, closes the store, and only then calls engineCommitMs for the peer figure.
 * The medians of the single operations are judged against kCommitGoalMs; the peer figure is
 * printed but decides nothing.
 */
#include "bench/library/commit_cost.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "library/schema.h"
#include "library/table_store.h"

namespace mirovane::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kOps = 300;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Pads to 32 hex digits, which with the terminator fill the buffer exactly: 255 gives thirty zeros
// and then ff.
std::string hashOf(int i) {
  char buf[33];
  std::snprintf(buf, sizeof buf, "%032x", i);
  return buf;
}

// The median of the per-operation times: a disk's occasional stall does not decide it.
double median(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  // An even count takes the upper of the two middle values: 300 times give index 150, the 151st
  // smallest.
  return ms.empty() ? 0 : ms[ms.size() / 2];
}

}  // namespace

double engineCommitMs(const std::string& path) {
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK)
    return -1;
  // The page size has to come before the CREATE TABLE, because writing the first table fixes it
  // for the file.
  sqlite3_exec(db,
               "PRAGMA page_size=16384; PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
               "CREATE TABLE records(id INTEGER PRIMARY KEY, deleted INTEGER, f1, f2, f3);",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO records VALUES(?, 0, ?, '/tmp/new/file', 'new+')", -1,
                     &insert, nullptr);
  std::vector<double> times;
  // No transaction is opened around the loop, so each insert commits by itself within
  // sqlite3_step.
  for (int i = 0; i < kOps; ++i) {
    const std::string hash = hashOf(i);
    const Clock::time_point start = Clock::now();
    sqlite3_bind_int(insert, 1, i + 1);
    sqlite3_bind_text(insert, 2, hash.c_str(), -1, SQLITE_TRANSIENT);
    const bool ok = sqlite3_step(insert) == SQLITE_DONE;
    // A statement that has been stepped must be reset before the next round can bind to it again.
    sqlite3_reset(insert);
    if (!ok)
      return -1;
    times.push_back(msSince(start));
  }
  // sqlite3_close refuses while a statement is still open, so finalize comes first.
  sqlite3_finalize(insert);
  sqlite3_close(db);
  std::filesystem::remove(path);
  return median(times);
}

namespace {

void goal(const char* what, double ms, double peerMs, bool met) {
  std::printf("%-48s %8.3f ms  (goal <= %.1f ms; sqlite3 alone %.3f ms)  %s\n", what, ms,
              kCommitGoalMs, peerMs, met ? "MET" : "NOT MET");
}

}  // namespace

bool reportCommitCost(const std::string& dir) {
  const std::string path = dir + "/commit-cost.edb";
  const std::string peerPath = dir + "/commit-cost-sqlite3.db";
  auto store = makeSqliteTableStore();
  if (!store->createTable(path, schema::fileTagTableFields()) || !store->openTable(path)) {
    std::printf("commit cost: could not create %s\n", path.c_str());
    return false;
  }
  std::vector<double> adds, replaces;
  for (int i = 0; i < kOps; ++i) {
    // The values are built before the clock starts, so formatting the hash is not counted.
    const FieldValue values[] = {hashOf(i), std::string("/tmp/new/file"), std::string("new+")};
    const Clock::time_point start = Clock::now();
    if (!store->addRecord(values))
      return false;
    adds.push_back(msSince(start));
  }
  for (int i = 0; i < kOps; ++i) {
    // The search is left out of the time: the clock starts once the record is found.
    store->goToFirstRecord();
    if (!store->findRecord({schema::kHashField, hashOf(i)}))
      return false;
    const Clock::time_point start = Clock::now();
    if (!store->replaceField(schema::kTagsField, std::string("replaced+")))
      return false;
    replaces.push_back(msSince(start));
  }
  store->closeAllTables();
  // Self-contained: nothing but the table file stays after the close.
  const bool alone = !std::filesystem::exists(path + "-wal") &&
                     !std::filesystem::exists(path + "-shm") &&
                     !std::filesystem::exists(path + "-journal");
  const double peer = engineCommitMs(peerPath);
  const double addMs = median(adds);
  const double replaceMs = median(replaces);
  goal("commit cost: add record (one durable commit)", addMs, peer, addMs <= kCommitGoalMs);
  goal("commit cost: replace field (one durable commit)", replaceMs, peer,
       replaceMs <= kCommitGoalMs);
  std::printf("%-48s %s\n", "table file alone after close (no -wal/-shm/-journal)",
              alone ? "MET" : "NOT MET");
  std::filesystem::remove(path);
  return addMs <= kCommitGoalMs && replaceMs <= kCommitGoalMs && alone;
}

}  // namespace mirovane::bench
