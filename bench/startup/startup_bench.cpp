// Start-up with a large library: each start is a process of its own ("child" mode) that builds
// the real window the way the program does, shows it and waits for its first paint, then shows
// the tags of one file as the file box would, and reports its memory. The peer is the same
// start with empty tables in data/, run in turn with it.
// Each goal is printed with its figure, its limit and MET or NOT MET (bench/support/goals.h);
// the exit status is 1 when any goal is NOT MET.
// Usage: bench_startup [work-dir]   (the library is generated there once and reused)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>

#include "app/features.h"
#include "app/main_window.h"
#include "bench/library/filetag_corpus.h"
#include "bench/support/goals.h"
#include "bench/support/memory.h"
#include "bench/support/private_home.h"
#include "bench/support/silent_dialogs.h"
#include "fileid/fingerprint.h"
#include "library/schema.h"
#include "library/startup.h"
#include "library/table_store.h"
#include "tagging/qt/file_tags.h"
#include "tests/support/temp_dir.h"
#include "ui/dialogs.h"

extern char** environ;

namespace mirovane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kRecords = 1000000;

using bench::SilentDialogs;

// Notes the first paint of the watched widget.
class PaintWatch : public QObject {
 public:
  bool painted = false;
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint)
      painted = true;
    return QObject::eventFilter(watched, event);
  }
};

// One start: prints "shown <ms> show <ms> rss <MB> hwm <MB> found <0|1>".
int child(int argc, char** argv, const std::string& programDir, const std::string& selected) {
  const auto start = Clock::now();
  QApplication app(argc, argv);
  std::unique_ptr<TableStore> store = makeSqliteTableStore();
  store->setBackgroundLoading(programBackgroundLoading());
  SilentDialogs dialogs;
  MainWindow window(*store, dialogs, programDir);
  Features features(window, QString::fromStdString(programDir + "/empty"));
  PaintWatch watch;
  window.installEventFilter(&watch);
  window.show();
  QElapsedTimer limit;
  limit.start();
  while (!watch.painted && limit.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const double shownMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

  QPlainTextEdit edit;
  const fs::path file(selected);
  const auto showStart = Clock::now();
  tagging::showSelectedFileTags(QString::fromStdString(file.parent_path().string()),
                                {QString::fromStdString(file.filename().string())}, &edit, *store);
  const double showMs = std::chrono::duration<double, std::milli>(Clock::now() - showStart).count();
  const auto [rss, hwm] = bench::memoryMb();
  std::printf("shown %.3f show %.3f rss %.1f hwm %.1f found %d painted %d\n", shownMs, showMs, rss,
              hwm, edit.toPlainText() == QStringLiteral("found+") ? 1 : 0, watch.painted ? 1 : 0);
  return 0;
}

struct Start {
  double shown = -1, show = -1, rss = 0, hwm = 0;
  bool found = false, painted = false;
};

Start runChild(const char* self, const std::string& programDir, const std::string& selected,
               const std::string& outPath) {
  std::vector<std::string> args = {self, "child", programDir, selected};
  std::vector<char*> argv;
  for (auto& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  pid_t pid = 0;
  Start s;
  const int rc = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status))
    return s;
  std::ifstream out(outPath);
  std::string word;
  int found = 0, painted = 0;
  out >> word >> s.shown >> word >> s.show >> word >> s.rss >> word >> s.hwm >> word >> found >>
      word >> painted;
  s.found = found == 1;
  s.painted = painted == 1;
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

// A program directory whose data/ holds the tables and whose selected file is tagged "found+"
// in the last record; records extra records before it.
std::string prepare(const fs::path& dir, std::int64_t records) {
  const std::string programDir = dir.string();
  fs::create_directories(dir / "empty");
  const std::string selected = (dir / "selected.txt").string();
  if (fs::exists(dir / "complete"))
    return selected;
  fs::remove_all(dir / "data");
  testing::writeFile(selected, "the selected file " + dir.string());
  fs::create_directories(dir / "data");
  if (records > 0 && !bench::writeFileTagCorpus(fileTagTablePath(programDir), records, 20240601))
    return {};
  std::unique_ptr<TableStore> store = makeSqliteTableStore();
  FieldDescriptionList fields = emptyFieldDescriptionList();
  if (!startupOpen(*store, fields, programDir).empty())
    return {};
  store->selectTable(schema::kFileTagTable);
  const FieldValue values[] = {fileid::computeFingerprint(selected), selected,
                               std::string("found+")};
  if (!store->addRecord(values))
    return {};
  store->closeAllTables();
  testing::writeFile((dir / "complete").string(), "");
  return selected;
}

int parent(const char* self, const std::string& work) {
  bench::Goals goals;
  const std::string large = prepare(fs::path(work) / "large", kRecords);
  const std::string empty = prepare(fs::path(work) / "empty-library", 0);
  if (large.empty() || empty.empty()) {
    std::fprintf(stderr, "could not prepare the libraries in %s\n", work.c_str());
    return 1;
  }
  std::vector<double> largeShown, emptyShown, show, rss, hwm;
  bool allFound = true;
  for (int round = 0; round < 5; ++round) {
    const Start e =
        runChild(self, (fs::path(work) / "empty-library").string(), empty, work + "/empty.out");
    const Start l = runChild(self, (fs::path(work) / "large").string(), large, work + "/large.out");
    allFound = allFound && e.found && l.found && e.painted && l.painted;
    emptyShown.push_back(e.shown);
    largeShown.push_back(l.shown);
    show.push_back(l.show);
    rss.push_back(l.rss);
    hwm.push_back(l.hwm);
  }
  const double e = median(emptyShown), l = median(largeShown);
  std::printf("window shown, empty tables: %.1f ms; 1,000,000 records: %.1f ms (medians of 5)\n", e,
              l);
  goals.holds("every start painted its window and found the selected file's record", allFound);
  goals.atMost("window shown, 1,000,000 records / empty tables", l / e, "x", 1.5);
  goals.atMost("first show-tags after start", median(show), "ms", 500);
  goals.atMost("memory after start (VmRSS)", *std::max_element(rss.begin(), rss.end()), "MB", 180);
  goals.atMost("peak memory (VmHWM)", *std::max_element(hwm.begin(), hwm.end()), "MB", 250);
  return goals.finish();
}

}  // namespace
}  // namespace mirovane

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "child") == 0)
    return mirovane::child(argc, argv, argv[2], argv[3]);
  mirovane::testing::TempDir temp;
  const std::string work = argc >= 2 ? argv[1] : temp.path();
  mirovane::bench::usePrivateHome(work);
  return mirovane::parent(argv[0], work);
}
