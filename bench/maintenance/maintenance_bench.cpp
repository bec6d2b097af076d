// Export and import of a file-tag table of 1,000,000 records (target: each within 3 s).
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "library/startup.h"
#include "library/table_store.h"
#include "maintenance/text_export.h"
#include "maintenance/text_import.h"
#include "tests/support/temp_dir.h"

namespace mirovane::maintenance {
namespace {

constexpr std::int64_t kRecords = 1'000'000;

// One program directory with a filled file-tag table, shared by the benchmarks.
struct Corpus {
  testing::TempDir dir;
  std::unique_ptr<TableStore> store = makeSqliteTableStore();
  FieldDescriptionList fields = emptyFieldDescriptionList();
  std::string exportPath;

  Corpus() {
    startupOpen(*store, fields, dir.path());
    exportPath = fileTagExportPath(dir.path());
    store->selectTable(kFileTagTableName);
    store->beginBatch();
    char hash[33];
    for (std::int64_t i = 0; i < kRecords; ++i) {
      std::snprintf(hash, sizeof hash, "%016llx%016llx",
                    static_cast<unsigned long long>(i * 0x9e3779b97f4a7c15ULL),
                    static_cast<unsigned long long>(i));
      // GBK path and tags of ordinary length: /mnt/d/照片/2023/IMG_nnnnnnn.jpg, 旅行+家人+
      std::string path = "/mnt/d/\xd5\xd5\xc6\xac/2023/IMG_" + std::to_string(i) + ".jpg";
      FieldValue values[] = {std::string(hash), path,
                             std::string("\xc2\xc3\xd0\xd0+\xbc\xd2\xc8\xcb+")};
      store->addRecord(values);
    }
    store->commitBatch();
  }
};

Corpus& corpus() {
  static Corpus c;
  return c;
}

void BM_ExportFileTagTable(benchmark::State& state) {
  Corpus& c = corpus();
  for (auto _ : state) {
    ExportResult result = exportTable(*c.store, kFileTagTableName, c.exportPath);
    if (!result.ok() || result.records != kRecords)
      state.SkipWithError("export failed");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ExportFileTagTable)->Unit(benchmark::kMillisecond)->Iterations(3);

// Writes the corpus's export for the import benchmarks; the file-tag fields, or nullopt (the
// benchmark marked failed) when the export failed.
std::optional<std::vector<FieldDescription>> exportCorpus(Corpus& c, benchmark::State& state) {
  if (!exportTable(*c.store, kFileTagTableName, c.exportPath).ok()) {
    state.SkipWithError("export failed");
    return std::nullopt;
  }
  return tableFields(*c.store, kFileTagTableName);
}

// The import's own share: reading and checking the file, without the table work.
void BM_ReadAndCheckFileTagExport(benchmark::State& state) {
  Corpus& c = corpus();
  auto fields = exportCorpus(c, state);
  if (!fields)
    return;
  for (auto _ : state) {
    ParsedImport parsed = readExportFile(c.exportPath, *fields);
    if (!parsed.table || parsed.table->recordCount() != kRecords)
      state.SkipWithError("parse failed");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_ReadAndCheckFileTagExport)->Unit(benchmark::kMillisecond)->Iterations(3);

// Reads, checks and merges the corpus's export; `emptyFirst` clears the table before each run
// (restoring into an emptied table: every record is appended), otherwise every hash is known
// and every record is an update.
void importFileTagTable(benchmark::State& state, bool emptyFirst) {
  Corpus& c = corpus();
  auto fields = exportCorpus(c, state);
  if (!fields)
    return;
  for (auto _ : state) {
    if (emptyFirst) {
      state.PauseTiming();
      c.store->selectTable(kFileTagTableName);
      c.store->clearTable();
      state.ResumeTiming();
    }
    ParsedImport parsed = readExportFile(c.exportPath, *fields);
    if (!parsed.table) {
      state.SkipWithError("parse failed");
      break;
    }
    MergeResult merged = mergeFileTags(*c.store, *parsed.table);
    std::int64_t expected = emptyFirst ? merged.counts.added : merged.counts.updated;
    if (merged.error || expected != kRecords)
      state.SkipWithError("merge failed");
  }
  state.SetItemsProcessed(state.iterations() * kRecords);
}

void BM_ImportFileTagTableIntoEmpty(benchmark::State& state) {
  importFileTagTable(state, true);
}
BENCHMARK(BM_ImportFileTagTableIntoEmpty)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ImportFileTagTableOverExisting(benchmark::State& state) {
  importFileTagTable(state, false);
}
BENCHMARK(BM_ImportFileTagTableOverExisting)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace mirovane::maintenance

BENCHMARK_MAIN();
