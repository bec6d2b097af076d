// Table store figures on a generated file-tag table: open, find by hash, record count, a full
// scan as the handlers do it, add record, replace field, and peak memory.
// Usage: bench_library [records (default 1000000)] [directory (default a new one under /tmp)]
// A table already in the given directory is measured as it is, without generating a new one.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "bench/library/commit_cost.h"
#include "bench/library/filetag_corpus.h"
#include "library/table_store.h"
#include "text/gbk.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void figure(const char* what, double value, const char* unit, double limit) {
  std::printf("%-44s %12.3f %-3s (limit %g) %s\n", what, value, unit, limit,
              value <= limit ? "ok" : "OVER");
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
  const std::string tagsField = text::utf8ToGbk("标签").value();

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
  if (!store->findRecord({"hash", bench::corpusHash(seed, count / 2)}))
    std::printf("  first find found nothing\n");
  figure("first find by hash (builds the index)", secondsSince(start) * 1e3, "ms", 1500);

  // Find by hash as the handlers do it: go to first record, then find.
  std::mt19937_64 rng(7);
  const int finds = 20000;
  int found = 0;
  start = Clock::now();
  for (int i = 0; i < finds; ++i) {
    store->goToFirstRecord();
    const auto n = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(count));
    found += store->findRecord({"hash", bench::corpusHash(seed, n)}) ? 1 : 0;
  }
  figure("find record by hash (go to first + find)", secondsSince(start) / finds * 1e6, "us", 20);
  if (found != finds)
    std::printf("  only %d of %d found\n", found, finds);
  start = Clock::now();
  for (int i = 0; i < finds; ++i) {
    store->goToFirstRecord();
    store->findRecord({"hash", std::string(32, 'z')});
  }
  figure("find record by hash, no match", secondsSince(start) / finds * 1e6, "us", 20);

  const int counts = 1000000;
  std::int64_t sum = 0;
  start = Clock::now();
  for (int i = 0; i < counts; ++i)
    sum += store->recordCount();
  figure("record count", secondsSince(start) / counts * 1e6, "us", 1);
  if (sum != total * counts)
    std::printf("  wrong record count\n");

  const int selects = 100000;
  start = Clock::now();
  for (int i = 0; i < selects; ++i)
    store->selectTable("filetag");
  std::printf("%-44s %12.3f us (checks for outside changes)\n", "select table",
              secondsSince(start) / selects * 1e6);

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
    if (bytes == 0)
      std::printf("  scan read nothing\n");
  }

  const int adds = 2000;
  start = Clock::now();
  for (int i = 0; i < adds; ++i) {
    const FieldValue values[] = {bench::corpusHash(seed + 1, i), std::string("/tmp/new/file"),
                                 std::string("new+")};
    if (!store->addRecord(values))
      return 1;
  }
  figure("add record", secondsSince(start) / adds * 1e3, "ms", 0.5);

  double replaceSeconds = 0;
  for (int i = 0; i < adds; ++i) {
    store->goToFirstRecord();
    const auto n = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(count));
    if (!store->findRecord({"hash", bench::corpusHash(seed, n)}))
      return 1;
    start = Clock::now();
    if (!store->replaceField(tagsField, std::string("replaced+")))
      return 1;
    replaceSeconds += secondsSince(start);
  }
  figure("replace field (current record)", replaceSeconds / adds * 1e3, "ms", 0.5);

  start = Clock::now();
  for (int i = 0; i < adds; ++i) {
    const auto n = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(count));
    if (!store->replaceField({"hash", bench::corpusHash(seed, n)}, tagsField,
                             std::string("again+"))) {
      return 1;
    }
  }
  figure("replace field (condition on hash)", secondsSince(start) / adds * 1e3, "ms", 0.5);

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
  records.reserve(static_cast<std::size_t>(total));
  store->goToFirstRecord();
  for (std::int64_t i = 0; i < total; ++i) {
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
    batchOk = batchOk && store->replaceField({"hash", record[0]}, tagsField, std::string("batch+"));
  }
  batchOk = batchOk && store->commitBatch();
  figure("batch: replace every record's tags by hash", secondsSince(start), "s", 3);
  if (!batchOk || store->recordCount() != total)
    std::printf("  batch failed\n");
  records = {};
  store->closeAllTables();
  std::filesystem::remove(batchPath);

  const bool commitsMet = bench::reportCommitCost(dir);
  if (argc <= 2)
    std::filesystem::remove_all(dir);
  return commitsMet ? 0 : 1;
}
