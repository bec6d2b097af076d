// 10,000 tags six levels deep: loading at start-up, saving, the ticked tags and a sibling added
// after 9,999 others, through the real tree view and a SQLite tag table. Each figure is
// judged against the time the window may be busy with it (MET / NOT MET, exit status 1 on a
// miss): a command the user waits for within 0.2 s, the tick collection of a search within
// 1 ms.
#include <array>
#include <functional>
#include <map>
#include <string>

#include <benchmark/benchmark.h>
#include <QApplication>
#include <QTreeView>

#include "bench/support/goals.h"
#include "library/startup.h"
#include "tags/qt/tag_commands.h"
#include "tags/qt/tag_tree.h"
#include "tests/support/fake_dialogs.h"
#include "tests/support/temp_dir.h"
#include "text/gbk.h"

namespace mirovane {
namespace {

constexpr int kTags = 10000;

// Five children per tag down to the sixth level (3,906 tags under each top-level tag), added
// in pre-order until count tags exist.
void fill(TagTree& tree, int count) {
  const std::string text = text::utf8ToGbk("标签名称").value();
  int added = 0;
  std::function<void(int, int)> grow = [&](int parent, int level) {
    for (int i = 0; i < 5 && added < count; ++i) {
      const int me = tree.addItem(parent, text);
      ++added;
      if (level < 6)
        grow(me, level + 1);
    }
  };
  while (added < count)
    grow(-1, 1);
}

struct Bench {
  Bench() : widget(new QTreeView), tree(new TagTree(widget.get())) {
    widget->resize(185, 502);
    widget->show();
  }
  std::unique_ptr<QTreeView> widget;
  TagTree* tree;
};

// A fresh pair of tables in a temporary program directory.
struct TagTable {
  TagTable() { startupOpen(*store, fields, dir.path()); }
  testing::TempDir dir;
  std::unique_ptr<TableStore> store = makeSqliteTableStore();
  FieldDescriptionList fields = emptyFieldDescriptionList();
};

void BM_Load(benchmark::State& state) {
  TagTable table;
  TableStore* store = table.store.get();
  {
    Bench source;
    fill(*source.tree, kTags);
    saveTagTree(*source.tree, *store);
  }
  Bench b;
  for (auto _ : state) {
    b.tree->clear();
    loadTagTree(*b.tree, *store);
    QApplication::processEvents();  // the view lays itself out
  }
  if (b.tree->itemCount() != kTags)
    state.SkipWithError("load lost tags");
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);

void BM_Save(benchmark::State& state) {
  TagTable table;
  TableStore* store = table.store.get();
  Bench b;
  fill(*b.tree, kTags);
  for (auto _ : state) {
    if (!saveTagTree(*b.tree, *store))
      state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_Save)->Unit(benchmark::kMillisecond);

// The same 10,000 records written straight to the store in one batch, without the tree: the
// part of BM_Save that the table store itself takes.
void BM_SaveStoreShare(benchmark::State& state) {
  TagTable table;
  TableStore* store = table.store.get();
  Bench b;
  fill(*b.tree, kTags);
  std::vector<std::array<FieldValue, 3>> records;
  for (int k = 0; k < kTags; ++k)
    records.push_back(
        {FieldValue(b.tree->parentOf(k)), FieldValue(k), FieldValue(b.tree->textOf(k))});
  store->selectTable(kTagTableName);
  for (auto _ : state) {
    store->beginBatch();
    store->clearTable();
    for (const auto& record : records)
      store->addRecord(record);
    store->commitBatch();
  }
}
BENCHMARK(BM_SaveStoreShare)->Unit(benchmark::kMillisecond);

void BM_TickedTags(benchmark::State& state) {
  Bench b;
  fill(*b.tree, kTags);
  for (int k = 0; k < kTags; k += 7)
    b.tree->setTickState(k, 1);
  for (auto _ : state)
    benchmark::DoNotOptimize(b.tree->tickedTags());
}
BENCHMARK(BM_TickedTags)->Unit(benchmark::kMicrosecond);

void BM_SiblingAfter9999(benchmark::State& state) {
  Bench b;
  fill(*b.tree, kTags - 1);
  testing::FakeDialogs dialogs;
  // The first top-level tag's first child: its new sibling goes into the middle of the order.
  b.tree->select(1);
  for (auto _ : state) {
    newSiblingTag(*b.tree, dialogs);
    state.PauseTiming();
    const int added = 3906;  // right after the first top-level tag's sub-tree
    if (b.tree->itemCount() != kTags || b.tree->parentOf(added) != 0) {
      state.SkipWithError("sibling not where expected");
      break;
    }
    b.tree->deleteItem(added);
    b.tree->itemCount();  // rebuild the order outside the timing
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SiblingAfter9999)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace mirovane

namespace {

// Prints as usual and keeps each benchmark's real time per iteration in milliseconds.
class Collecting : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (!run.error_occurred && run.iterations > 0) {
        ms[run.benchmark_name()] =
            run.real_accumulated_time * 1e3 / static_cast<double>(run.iterations);
      } else {
        failed.push_back(run.benchmark_name());
      }
    }
  }
  std::map<std::string, double> ms;
  std::vector<std::string> failed;
};

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  Collecting reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  mirovane::bench::Goals goals;
  goals.holds("every benchmark ran without an error", reporter.failed.empty());
  const struct {
    const char* name;
    const char* what;
    double limitMs;
  } kGoals[] = {
      {"BM_Load", "load 10,000 tags into the tree", 200},
      {"BM_Save", "save 10,000 tags", 200},
      {"BM_TickedTags", "ticked tags of 10,000", 1},
      {"BM_SiblingAfter9999", "new sibling after 9,999 tags", 200},
  };
  for (const auto& g : kGoals) {
    const auto it = reporter.ms.find(g.name);
    if (it == reporter.ms.end())
      goals.holds(std::string(g.what) + " measured", false);
    else
      goals.atMost(g.what, it->second, "ms", g.limitMs);
  }
  return goals.finish();
}
