// Table store figures on a generated file-tag table: open, find by hash, record count, a full
// scan as the handlers do it, add record, replace field, changes by another process seen by the
// next table selection, forgetting records one by one as the result list does, batches, and
// peak memory. Every figure is a goal: printed with MET or NOT MET, exit status 1 on a miss.
// Usage: bench_library [records (default 1000000)] [directory (default a new one under /tmp)]
// A table already in the given directory is measured as it is, without generating a new one.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/library/commit_cost.h"
#include "bench/library/filetag_corpus.h"
#include "bench/support/goals.h"
#include "library/schema.h"
#include "library/table_store.h"
#include "text/gbk.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

mirovane::bench::Goals goals;

void figure(const char* what, double value, const char* unit, double limit) {
  goals.atMost(what, value, unit, limit);
}

// Runs change(store) in a child process with a store of its own on path; false on a failure.
template <typename Change>
bool inOtherProcess(const std::string& path, Change change) {
  const pid_t child = fork();
  if (child < 0)
    return false;
  if (child == 0) {
    std::unique_ptr<mirovane::TableStore> other = mirovane::makeSqliteTableStore();
    const bool ok = other->openTable(path) && change(*other);
    other->closeAllTables();
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mirovane;
  const std::int64_t count = argc > 1 ? std::atoll(argv[1]) : 1000000;
  std::string dir;
  if (argc > 2) {
    dir = argv[2];
  } else {
    char pattern[] = "/tmp/mirovane-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
      return 1;
    dir = pattern;
  }
  const std::string path = dir + "/filetag.edb";
  const std::uint32_t seed = 20240601;
  const std::string tagsField = schema::kTagsField;
  const std::string pathField = schema::kPathField;

  Clock::time_point start = Clock::now();
  // A table left in a given directory by an earlier run is measured again as it is.
  if (std::filesystem::exists(path)) {
    std::printf("measuring the existing %s\n", path.c_str());
  } else if (!bench::writeFileTagCorpus(path, count, seed)) {
    std::fprintf(stderr, "could not write %s\n", path.c_str());
    return 1;
  } else {
    std::printf("generated %lld records in %.1f s, %.1f MB\n", static_cast<long long>(count),
                secondsSince(start), std::filesystem::file_size(path) / 1e6);
  }

  std::unique_ptr<TableStore> store = makeSqliteTableStore();
  start = Clock::now();
  if (!store->openTable(path))
    return 1;
  figure("open table", secondsSince(start), "s", 1.5);
  const std::int64_t total = store->recordCount();

  // The first search on a field builds its index in memory.
  start = Clock::now();
  store->goToFirstRecord();
  goals.holds("first find finds its record",
              store->findRecord({schema::kHashField, bench::corpusHash(seed, count / 2)}));
  figure("first find by hash (builds the index)", secondsSince(start) * 1e3, "ms", 1500);

  // Find by hash as the handlers do it: go to first record, then find.
  std::mt19937_64 rng(7);
  const int finds = 20000;
  int found = 0;
  start = Clock::now();
  for (int i = 0; i < finds; ++i) {
    store->goToFirstRecord();
    const auto n = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(count));
    found += store->findRecord({schema::kHashField, bench::corpusHash(seed, n)}) ? 1 : 0;
  }
  figure("find record by hash (go to first + find)", secondsSince(start) / finds * 1e6, "us", 20);
  goals.holds("every find by hash finds its record", found == finds);
  start = Clock::now();
  for (int i = 0; i < finds; ++i) {
    store->goToFirstRecord();
    store->findRecord({schema::kHashField, std::string(32, 'z')});
  }
  figure("find record by hash, no match", secondsSince(start) / finds * 1e6, "us", 20);

  const int counts = 1000000;
  std::int64_t sum = 0;
  start = Clock::now();
  for (int i = 0; i < counts; ++i)
    sum += store->recordCount();
  figure("record count", secondsSince(start) / counts * 1e6, "us", 1);
  goals.holds("record count right", sum == total * counts);

  const int selects = 100000;
  start = Clock::now();
  for (int i = 0; i < selects; ++i)
    store->selectTable(schema::kFileTagTable);
  figure("select table, nothing changed outside", secondsSince(start) / selects * 1e6, "us", 5);

  // Another process appends one record, replaces one, marks one: the next selection takes in
  // just those rows. The worst of several rounds counts.
  double worstSeen = 0;
  std::vector<double> seenTimes;
  bool seenRight = true;
  for (int round = 0; round < 10; ++round) {
    // Unique to this run: a table left by an earlier run may hold the earlier runs' records.
    const std::string hash =
        bench::corpusHash(seed + 7 + static_cast<std::uint32_t>(getpid()), round);
    const bool changed = inOtherProcess(path, [&](TableStore& other) {
      const FieldValue values[] = {hash, std::string("/outside/") + std::to_string(round),
                                   std::string("outside+")};
      return other.addRecord(values) && other.goToFirstRecord() &&
             other.findRecord({schema::kHashField, bench::corpusHash(seed, round * 1000)}) &&
             other.replaceField(tagsField, std::string("changed+"));
    });
    start = Clock::now();
    store->selectTable(schema::kFileTagTable);
    worstSeen = std::max(worstSeen, secondsSince(start) * 1e3);
    seenTimes.push_back(secondsSince(start) * 1e3);
    store->goToFirstRecord();
    seenRight = seenRight && changed && store->findRecord({schema::kHashField, hash}) &&
                store->currentRecord() == store->recordCount() - 1;
  }
  std::sort(seenTimes.begin(), seenTimes.end());
  std::printf("outside append + replace seen by next select: median %.3f ms of %zu\n",
              seenTimes[seenTimes.size() / 2], seenTimes.size());
  figure("outside append + replace seen by next select (worst)", worstSeen, "ms", 5);
  goals.holds("outside changes seen right", seenRight);

  // The scan of the tag search: go to first, read the count once, then read and skip.
  for (int round = 0; round < 2; ++round) {
    start = Clock::now();
    store->goToFirstRecord();
    const std::int64_t records = store->recordCount();
    std::size_t bytes = 0;
    for (std::int64_t i = 0; i < records; ++i) {
      bytes += store->readText(std::string_view(tagsField)).size();
      store->skip();
    }
    figure(round == 0 ? "full scan reading tags (first)" : "full scan reading tags (again)",
           secondsSince(start) * 1e3, "ms", 150);
    goals.holds(round == 0 ? "scan read the tags" : "scan read the tags again", bytes > 0);
  }

  // Each add and replace below is one durable commit in the rollback journal: judged against
  // the goal set for this disk, with the engine alone doing the same commit printed beside.
  // The table written for the benchmark is still being written back: settle it first, so that
  // each commit flushes only itself.
  ::sync();
  const double peerCommit = bench::engineCommitMs(dir + "/commit-peer.db");
  auto commitFigure = [&](const char* what, double ms) {
    std::printf("%s: %.3f ms per commit; sqlite3 alone, the same commit: %.3f ms\n", what, ms,
                peerCommit);
    figure(what, ms, "ms", bench::kCommitGoalMs);
  };
  const int adds = 2000;
  start = Clock::now();
  for (int i = 0; i < adds; ++i) {
    const FieldValue values[] = {bench::corpusHash(seed + 1, i), std::string("/tmp/new/file"),
                                 std::string("new+")};
    if (!store->addRecord(values))
      return 1;
  }
  commitFigure("add record", secondsSince(start) / adds * 1e3);

  double replaceSeconds = 0;
  for (int i = 0; i < adds; ++i) {
    store->goToFirstRecord();
    const auto n = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(count));
    if (!store->findRecord({schema::kHashField, bench::corpusHash(seed, n)}))
      return 1;
    start = Clock::now();
    if (!store->replaceField(tagsField, std::string("replaced+")))
      return 1;
    replaceSeconds += secondsSince(start);
  }
  commitFigure("replace field (current record)", replaceSeconds / adds * 1e3);

  start = Clock::now();
  for (int i = 0; i < adds; ++i) {
    const auto n = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(count));
    if (!store->replaceField({schema::kHashField, bench::corpusHash(seed, n)}, tagsField,
                             std::string("again+"))) {
      return 1;
    }
  }
  commitFigure("replace field (condition on hash)", secondsSince(start) / adds * 1e3);

  // Forgetting ticked results as the result list does it: one batch, per item go to the
  // record the search listed it for (its key) and check its path, delete and purge at once.
  // One item, then 16,000; worst single of 20 rounds. The forgotten records are added for it
  // first, spread over the table's end, so that the corpus stays whole for a later run.
  struct Victim {
    std::string path;
    std::int64_t key;
  };
  std::vector<Victim> victims;
  {
    bool ok = store->beginBatch();
    for (int i = 0; ok && i < 16020 * 4; ++i) {
      const std::string victimPath =
          "/forget/" + std::to_string(getpid()) + "/" + std::to_string(i);
      const FieldValue values[] = {bench::corpusHash(seed + 3, i), victimPath, std::string("x+")};
      ok = store->addRecord(values);
      if (i % 4 == 0)
        victims.push_back({victimPath, store->recordKey()});
    }
    if (!ok || !store->commitBatch())
      return 1;
  }
  std::size_t nextVictim = 0;
  auto forget = [&](std::size_t items) {
    bool ok = store->beginBatch();
    for (std::size_t i = 0; ok && i < items; ++i) {
      const Victim& victim = victims[nextVictim++];
      bool found = store->goToRecordKey(victim.key) &&
                   store->readTextView(std::string_view(pathField)) == victim.path;
      if (!found) {
        store->goToFirstRecord();
        found = store->findRecord({pathField, victim.path});
      }
      if (found)
        ok = store->deleteRecord() && store->purgeDeletedRecords();
    }
    return ok && store->commitBatch();
  };
  double worstOne = 0;
  bool forgotten = true;
  for (int round = 0; round < 20; ++round) {
    const std::int64_t before = store->recordCount();
    start = Clock::now();
    forgotten = forget(1) && forgotten;
    worstOne = std::max(worstOne, secondsSince(start) * 1e3);
    forgotten = forgotten && store->recordCount() == before - 1;
  }
  figure("forget 1 ticked result (worst of 20)", worstOne, "ms", 10);
  {
    const std::int64_t before = store->recordCount();
    start = Clock::now();
    forgotten = forget(16000) && forgotten;
    figure("forget 16,000 ticked results", secondsSince(start), "s", 1);
    forgotten = forgotten && store->recordCount() == before - 16000;
  }
  goals.holds("forgotten records gone, the others kept", forgotten);

  // Peak memory of the work above; the batches below hold a second table and a copy.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  figure("peak memory (maxrss)", usage.ru_maxrss / 1024.0, "MB", 400);

  // Batches as a restore of the file-tag table does them: every record added into an empty
  // table, then every record's tags replaced by a condition on its hash; each one commit.
  const std::string batchPath = dir + "/batch.edb";
  std::vector<FieldDescription> fields;
  for (int n = 1; n <= store->fieldCount(); ++n)
    fields.push_back(*store->fieldDescription(n));
  std::vector<std::vector<FieldValue>> records;
  const std::int64_t kept = store->recordCount();
  records.reserve(static_cast<std::size_t>(kept));
  store->goToFirstRecord();
  for (std::int64_t i = 0; i < kept; ++i) {
    records.push_back({store->readField(1), store->readField(2), store->readField(3)});
    store->skip();
  }
  if (!store->createTable(batchPath, fields) || !store->openTable(batchPath))
    return 1;
  start = Clock::now();
  bool batchOk = store->beginBatch();
  for (const auto& record : records)
    batchOk = batchOk && store->addRecord(record);
  batchOk = batchOk && store->commitBatch();
  figure("batch: add every record, one commit", secondsSince(start), "s", 3);
  start = Clock::now();
  batchOk = batchOk && store->beginBatch();
  for (const auto& record : records) {
    batchOk = batchOk && store->replaceField({schema::kHashField, record[0]}, tagsField,
                                             std::string("batch+"));
  }
  batchOk = batchOk && store->commitBatch();
  figure("batch: replace every record's tags by hash", secondsSince(start), "s", 3);
  goals.holds("batches done",
              batchOk && store->recordCount() == static_cast<std::int64_t>(records.size()));
  records = {};
  store->closeAllTables();
  std::filesystem::remove(batchPath);

  const bool commitsMet = bench::reportCommitCost(dir);
  if (argc <= 2)
    std::filesystem::remove_all(dir);
  goals.holds("durable commit goals (above)", commitsMet);
  return goals.finish();
}
