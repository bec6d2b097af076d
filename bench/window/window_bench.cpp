// The result list in the wired window, as a user meets it with large searches; every goal is
// printed with its figure and MET or NOT MET, and a miss makes the exit status 1:
//   search  a search that lists 1,000,000 results: time from the click to the closing notice,
//           and the memory it adds (peak resident size against the size before the click)
//   tick    a tick (a click on a check box, up to the repaint) with 100,000 results listed
//           against the same with 100 listed; likewise choosing a result (selection + hint)
//   forget  forgetting 16,000 ticked results of 100,000 listed, through the menu entry
// Usage: bench_window [work-dir]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include "app/features.h"
#include "app/main_window.h"
#include "bench/support/goals.h"
#include "bench/support/memory.h"
#include "bench/support/private_home.h"
#include "library/schema.h"
#include "library/startup.h"
#include "library/table_store.h"
#include "tagging/qt/result_list_view.h"
#include "tags/qt/tag_tree.h"
#include "tests/support/temp_dir.h"
#include "text/gbk.h"
#include "ui/dialogs.h"

namespace mirovane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bench::Goals goals;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string gbk(const std::string& utf8) {
  return text::utf8ToGbk(utf8).value_or(utf8);
}

// Answers yes, picks nothing and notes when the last notice came.
class TimedDialogs final : public Dialogs {
 public:
  void notice(const QString& text) override {
    last = text;
    at = Clock::now();
  }
  bool confirm(const QString&) override { return true; }
  QString pickFolder(const QString&) override { return {}; }
  bool openInShell(const QString&) override { return true; }
  QString last;
  Clock::time_point at;
};

// A program directory whose file-tag table holds count records tagged "照片" with paths as a
// photo library has them, and the wired window over it with that tag ticked.
class Window {
 public:
  // programDir is the benchmark's own: its tables are made anew, so that a work folder used
  // before holds these records only.
  Window(const std::string& programDir, int count) {
    fs::remove_all(programDir);
    fs::create_directories(programDir);
    {
      auto store = makeSqliteTableStore();
      auto fields = emptyFieldDescriptionList();
      startupOpen(*store, fields, programDir);
      store->selectTable(schema::kFileTagTable);
      store->beginBatch();
      const std::string tags = gbk("照片+假期+");
      for (int i = 0; i < count; ++i) {
        const std::string path = gbk("/home/用户/照片/" + std::to_string(2000 + i % 25) + "/假期" +
                                     std::to_string(i % 97) + "/IMG_" + std::to_string(i) + ".jpg");
        char hash[33];
        std::snprintf(hash, sizeof hash, "%032x", i);
        const FieldValue values[] = {std::string(hash), path, tags};
        store->addRecord(values);
      }
      store->commitBatch();
      store->closeAllTables();
    }
    m_store = makeSqliteTableStore();
    m_store->setBackgroundLoading(programBackgroundLoading());
    window = std::make_unique<MainWindow>(*m_store, dialogs, programDir);
    features = new Features(*window, QString::fromStdString(programDir));
    window->show();
    exposed = QTest::qWaitForWindowExposed(window.get());
    TagTree& tree = features->tagTree();
    tree.setTickState(tree.addItem(-1, gbk("照片")), 1);
    m_unused = tree.addItem(-1, gbk("没有这个标签"));
    QApplication::processEvents();
  }
  ~Window() { window.reset(); }

  // Clicks 按标签搜索 and lets the window repaint; the time to the closing notice.
  double search() {
    const auto start = Clock::now();
    QTest::mouseClick(window->searchButton(), Qt::LeftButton);
    const double ms = std::chrono::duration<double, std::milli>(dialogs.at - start).count();
    QApplication::processEvents();
    return ms;
  }
  // A search that lists nothing: the table is loaded and read once, as after the first use.
  void warmUp() {
    TagTree& tree = features->tagTree();
    tree.setTickState(m_unused, 1);
    search();
    tree.setTickState(m_unused, 0);
  }

  tagging::ResultListView* results() const { return window->searchResults(); }

  TimedDialogs dialogs;
  std::unique_ptr<MainWindow> window;
  Features* features = nullptr;  // owned by the window
  bool exposed = false;

 private:
  std::unique_ptr<TableStore> m_store;
  int m_unused = -1;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Runs count user actions on the rows in view, from the action numbered first on, each followed
// by the repaint; their costs in ms are appended to costs.
template <typename Act>
void timeActions(tagging::ResultListView* list, int first, int count, Act act,
                 std::vector<double>& costs) {
  const int visible = std::max(1, list->viewport()->height() / list->rowRect(0).height() - 1);
  for (int i = first; i < first + count; ++i) {
    const int row = i % visible;
    const auto start = Clock::now();
    act(row);
    QApplication::processEvents();
    costs.push_back(msSince(start));
  }
}

void benchSearch(const std::string& work) {
  const int kResults = 1000000;
  Window w(work + "/search", kResults);
  w.warmUp();
  const auto [rssBefore, ignored] = bench::memoryMb();
  bench::resetPeakMemory();
  const double ms = w.search();
  const auto [rssAfter, peak] = bench::memoryMb();
  std::printf(
      "search listing %d results: %.0f ms to the notice; resident %.0f MB before, %.0f MB "
      "after, peak %.0f MB\n",
      kResults, ms, rssBefore, rssAfter, peak);
  goals.holds("search: every result listed, notice given",
              w.exposed && w.results()->count() == kResults &&
                  w.dialogs.last == QStringLiteral("搜索完毕！"));
  goals.atMost("search 1,000,000: click to closing notice", ms / 1000, "s", 1.5);
  goals.atMost("search 1,000,000: peak memory added", peak - rssBefore, "MB", 250);
}

// The two lists are measured in turns, so that a change of the machine's load meets both.
void benchTick(const std::string& work) {
  struct List {
    int listed;
    std::unique_ptr<Window> window;
    std::vector<double> ticks, choices;
    int missed = 0;  // clicks on a check box that did not change it
  };
  List lists[] = {{100, nullptr, {}, {}, 0}, {100000, nullptr, {}, {}, 0}};
  for (List& l : lists) {
    l.window = std::make_unique<Window>(work + "/tick" + std::to_string(l.listed), l.listed);
    l.window->search();
  }
  constexpr int kRounds = 20, kPerRound = 20;
  for (int round = 0; round < kRounds; ++round) {
    for (List& l : lists) {
      tagging::ResultListView* list = l.window->results();
      timeActions(
          list, round * kPerRound, kPerRound,
          [&l, list](int row) {
            const bool before = list->isTicked(row);
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                              list->checkBoxRect(row).center());
            l.missed += list->isTicked(row) == before ? 1 : 0;
          },
          l.ticks);
      timeActions(
          list, round * kPerRound, kPerRound,
          [list](int row) {
            QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                              list->rowRect(row).center());
          },
          l.choices);
    }
  }
  for (List& l : lists) {
    std::printf("tick   %d listed: tick %.3f ms, choosing a result %.3f ms (medians of %d)\n",
                l.listed, median(l.ticks), median(l.choices), kRounds * kPerRound);
    goals.holds("tick " + std::to_string(l.listed) + ": every click ticked or unticked",
                l.missed == 0 && l.window->exposed);
  }
  goals.atMost("tick with 100,000 listed / with 100 listed",
               median(lists[1].ticks) / median(lists[0].ticks), "x", 2.0);
  goals.atMost("choosing a result, 100,000 / 100 listed",
               median(lists[1].choices) / median(lists[0].choices), "x", 2.0);
}

void benchForget(const std::string& work) {
  const int kListed = 100000, kTicked = 16000;
  Window w(work + "/forget", kListed);
  w.search();
  tagging::ResultListView* list = w.results();
  for (int i = 0; i < kTicked; ++i)
    list->setTicked(static_cast<int>(static_cast<long long>(i) * kListed / kTicked), true);
  list->setCurrentRow(1);
  QApplication::processEvents();
  const auto start = Clock::now();
  w.window->resultMenuAction(ResultMenuEntry::ForgetTicked)->trigger();
  const double ms = msSince(start);
  QApplication::processEvents();
  std::printf("forget %d ticked of %d listed: %.0f ms\n", kTicked, kListed, ms);
  goals.holds("forget: the ticked are gone, the others listed",
              list->count() == kListed - kTicked && list->currentRow() >= 0);
  goals.atMost("forget 16,000 ticked of 100,000 listed", ms / 1000, "s", 1.0);
}

}  // namespace
}  // namespace mirovane

int main(int argc, char** argv) {
  mirovane::testing::TempDir temp;
  const std::string work = argc >= 2 ? argv[1] : temp.path();
  mirovane::bench::usePrivateHome(work);
  QApplication app(argc, argv);
  // The search first: its memory is measured against a process that has not yet held more.
  mirovane::benchSearch(work);
  mirovane::benchTick(work);
  mirovane::benchForget(work);
  return mirovane::goals.finish();
}
