// 10,000 tags six levels deep: loading at start-up, saving, the ticked tags and a sibling added
// after 9,999 others, through the real tree view and a SQLite tag table. Each figure is
// judged against the time the window may be busy with it (MET / NOT MET, exit status 1 on a
// miss): a command the user waits for within 0.2 s, the tick collection of a search within
// 1 ms.
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QTreeView>

#include "bench/support/goals.h"
#include "library/startup.h"
#include "tags/qt/tag_commands.h"
#include "tags/qt/tag_table.h"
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

// Runs work (after one untimed run) until at least minRuns runs and kMinTotal of time, and
// gives the mean time of one run in milliseconds. prepare runs before each run, untimed.
constexpr auto kMinTotal = std::chrono::milliseconds(500);

double meanMs(const std::function<void()>& work, const std::function<void()>& prepare = {},
              int minRuns = 5) {
  using Clock = std::chrono::steady_clock;
  if (prepare)
    prepare();
  work();
  Clock::duration total{};
  int runs = 0;
  while (runs < minRuns || total < kMinTotal) {
    if (prepare)
      prepare();
    const Clock::time_point start = Clock::now();
    work();
    total += Clock::now() - start;
    ++runs;
  }
  return std::chrono::duration<double, std::milli>(total).count() / runs;
}

}  // namespace
}  // namespace mirovane

int main(int argc, char** argv) {
  using namespace mirovane;
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  bench::Goals goals;

  {
    TagTable table;
    TableStore* store = table.store.get();
    {
      Bench source;
      fill(*source.tree, kTags);
      saveTagTree(*source.tree, *store);
    }
    Bench b;
    const double ms = meanMs([&] {
      b.tree->clear();
      loadTagTree(*b.tree, *store);
      QApplication::processEvents();  // the view lays itself out
    });
    goals.holds("load keeps every tag", b.tree->itemCount() == kTags);
    goals.atMost("load 10,000 tags into the tree", ms, "ms", 200);
  }

  {
    TagTable table;
    TableStore* store = table.store.get();
    Bench b;
    fill(*b.tree, kTags);
    bool saved = true;
    const double ms = meanMs([&] { saved = saveTagTree(*b.tree, *store) && saved; });
    goals.holds("every save succeeds", saved);
    goals.atMost("save 10,000 tags", ms, "ms", 200);

    // The peer: the same 10,000 records written straight to the store in one batch, without
    // the tree — the part of a save that the table store itself takes.
    std::vector<std::array<FieldValue, 3>> records;
    for (int k = 0; k < kTags; ++k)
      records.push_back(
          {FieldValue(b.tree->parentOf(k)), FieldValue(k), FieldValue(b.tree->textOf(k))});
    store->selectTable(schema::kTagTable);
    const double storeMs = meanMs([&] {
      store->beginBatch();
      store->clearTable();
      for (const auto& record : records)
        store->addRecord(record);
      store->commitBatch();
    });
    std::printf("peer: the store's own share of a save (10,000 records in one batch): %.3f ms\n",
                storeMs);
  }

  {
    Bench b;
    fill(*b.tree, kTags);
    for (int k = 0; k < kTags; k += 7)
      b.tree->setTickState(k, 1);
    std::size_t ticked = 0;
    const double ms = meanMs([&] { ticked = b.tree->tickedTags().size(); }, {}, 100);
    goals.holds("ticked tags all found", ticked == (kTags + 6) / 7);
    goals.atMost("ticked tags of 10,000", ms, "ms", 1);
  }

  {
    Bench b;
    fill(*b.tree, kTags - 1);
    testing::FakeDialogs dialogs;
    // The first top-level tag's first child: its new sibling goes into the middle of the order.
    constexpr int kAdded = 3906;  // right after the first top-level tag's sub-tree
    bool placed = true;
    const double ms = meanMs([&] { newSiblingTag(*b.tree, dialogs); },
                             [&] {
                               // Undo the previous run's sibling, outside the timing.
                               if (b.tree->itemCount() == kTags) {
                                 placed = placed && b.tree->parentOf(kAdded) == 0;
                                 b.tree->deleteItem(kAdded);
                                 b.tree->itemCount();  // rebuild the order
                               }
                               b.tree->select(1);
                             });
    goals.holds("each new sibling lands after the first sub-tree", placed);
    goals.atMost("new sibling after 9,999 tags", ms, "ms", 200);
  }
  (void)argc;
  (void)argv;
  return goals.finish();
}
