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
  Window(const std::string& programDir, int count) {
    fs::create_directories(programDir);
    {
      auto store = makeSqliteTableStore();
      auto fields = emptyFieldDescriptionList();
      startupOpen(*store, fields, programDir);
      store->selectTable(kFileTagTableName);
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

// Median cost in ms of one user action on the rows in view, each followed by the repaint.
template <typename Act>
double perAction(tagging::ResultListView* list, Act act) {
  const int visible = std::max(1, list->viewport()->height() / list->rowRect(0).height() - 1);
  std::vector<double> costs;
  for (int i = 0; i < 300; ++i) {
    const int row = i % visible;
    const auto start = Clock::now();
    act(row);
    QApplication::processEvents();
    costs.push_back(msSince(start));
  }
  return median(costs);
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

void benchTick(const std::string& work) {
  struct Figures {
    double tick = 0, choose = 0;
  };
  auto measure = [&](int listed) {
    Window w(work + "/tick" + std::to_string(listed), listed);
    w.search();
    tagging::ResultListView* list = w.results();
    Figures f;
    f.tick = perAction(list, [list](int row) {
      QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                        list->checkBoxRect(row).center());
    });
    f.choose = perAction(list, [list](int row) {
      QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier,
                        list->rowRect(row).center());
    });
    int ticked = 0;
    for (int row = 0; row < list->count(); ++row)
      ticked += list->isTicked(row) ? 1 : 0;
    // 300 clicks over the rows in view: each row an even or odd number of times.
    goals.holds("tick " + std::to_string(listed) + ": the clicks ticked", ticked > 0);
    std::printf("tick   %d listed: tick %.3f ms, choosing a result %.3f ms\n", listed, f.tick,
                f.choose);
    return f;
  };
  const Figures small = measure(100);
  const Figures large = measure(100000);
  goals.atMost("tick with 100,000 listed / with 100 listed", large.tick / small.tick, "x", 2.0);
  goals.atMost("choosing a result, 100,000 / 100 listed", large.choose / small.choose, "x", 2.0);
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
