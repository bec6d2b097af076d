// Speed of the tagging handlers against command-line peers, run in one go; every goal is
// printed with MET or NOT MET and a miss makes the exit status 1:
//   bulk    tagging the 20,000-file corpus of the file identity benchmark (0 to 99,999 bytes)
//           end to end (fingerprints + table writes) vs xargs -P md5sum and sequential md5sum
//   forget  forgetting 1 and 16,000 ticked results from 1,000,000 records
//   show    showing the tags of one file with 1,000,000 records, beyond its fingerprint
//   search  tag search with 3 ticked tags over 1,000,000 records, whole process, vs the
//           sqlite3 command-line tool running SELECT with instr over the same records
// Usage: bench_tagging [work-dir]   (the internal "search-child <dir>" mode is the measured
// process of the search figure).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>
#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QTimer>
#include <QTreeView>

#include "bench/support/goals.h"
#include "fileid/fingerprint.h"
#include "library/schema.h"
#include "library/startup.h"
#include "library/table_store.h"
#include "tagging/qt/file_pane.h"
#include "tagging/qt/file_tags.h"
#include "tagging/qt/result_list.h"
#include "tagging/qt/result_list_view.h"
#include "tagging/qt/tag_search.h"
#include "tags/qt/tag_tree.h"
#include "tests/support/temp_dir.h"
#include "ui/dialogs.h"

extern char** environ;

namespace mirovane::tagging {
namespace {

using Clock = std::chrono::steady_clock;

bench::Goals goals;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

class SilentDialogs final : public Dialogs {
 public:
  void notice(const QString& text) override { last = text; }
  bool confirm(const QString&) override { return true; }
  QString pickFolder(const QString&) override { return {}; }
  bool openInShell(const QString&) override { return true; }
  QString last;
};

// Runs argv to completion in cwd (no shell) and returns its wall time in ms, -1 on failure.
double runProcess(const std::vector<std::string>& args, const std::string& cwd,
                  const std::string& stdoutPath = "/dev/null") {
  std::vector<char*> argv;
  for (const auto& a : args)
    argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  if (!cwd.empty())
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  const auto start = Clock::now();
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0)
    return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  const double ms = msSince(start);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The tag vocabulary of the generated records; the search ticks three of them.
const std::vector<std::string> kVocabulary = [] {
  std::vector<std::string> v;
  for (int i = 0; i < 40; ++i)
    v.push_back("tag" + std::to_string(i));
  return v;
}();
const std::vector<std::string> kSearchTerms = {"tag3", "tag17", "tag25"};

struct GeneratedRecord {
  std::string hash, path, tags;
};

GeneratedRecord generatedRecord(std::mt19937_64& rng, long i) {
  static const char* hex = "0123456789abcdef";
  GeneratedRecord r;
  for (int k = 0; k < 32; ++k)
    r.hash += hex[rng() & 15];
  r.path = "/home/user/documents/folder" + std::to_string(i % 997) + "/file" + std::to_string(i) +
           ".dat";
  const int n = 1 + static_cast<int>(rng() % 6);
  for (int k = 0; k < n; ++k)
    r.tags += kVocabulary[rng() % kVocabulary.size()] + "+";
  return r;
}

// Fills the file-tag table of programDir with count generated records (plus extra at the end)
// and writes the same records into an SQLite file for the sqlite3 tool.
void generateTables(const std::string& programDir, long count, const GeneratedRecord* extra,
                    const std::string& sqlitePath) {
  auto store = makeSqliteTableStore();
  auto fields = emptyFieldDescriptionList();
  startupOpen(*store, fields, programDir);
  store->selectTable(schema::kFileTagTable);
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  if (!sqlitePath.empty()) {
    sqlite3_open(sqlitePath.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE filetag(hash TEXT, path TEXT, tags TEXT); BEGIN;", nullptr,
                 nullptr, nullptr);
    sqlite3_prepare_v2(db, "INSERT INTO filetag VALUES(?,?,?)", -1, &insert, nullptr);
  }
  std::mt19937_64 rng(42);
  store->beginBatch();
  for (long i = 0; i < count + (extra ? 1 : 0); ++i) {
    const GeneratedRecord r = i < count ? generatedRecord(rng, i) : *extra;
    const FieldValue values[] = {r.hash, r.path, r.tags};
    store->addRecord(values);
    if (insert) {
      sqlite3_bind_text(insert, 1, r.hash.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 2, r.path.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(insert, 3, r.tags.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
  }
  store->commitBatch();
  store->closeAllTables();
  if (db) {
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
}

TagTree* treeWithTicked(QTreeView& widget, const std::vector<std::string>& texts) {
  auto* tree = new TagTree(&widget);
  for (const auto& t : texts)
    tree->setTickState(tree->addItem(-1, t), 1);
  return tree;
}

void benchBulk(const std::string& work) {
  // The corpus of the file identity benchmark: file i has i * 99999 / 19999 bytes.
  const int kFiles = 20000;
  const std::string folder = work + "/bulk-files";
  std::filesystem::create_directories(folder);
  QStringList names;
  std::vector<std::string> plainNames;
  std::mt19937_64 rng(7);
  const bool made = std::filesystem::exists(folder + "/complete");
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "s" + std::to_string(i);
    if (!made) {
      std::string body(
          static_cast<std::size_t>(static_cast<std::int64_t>(i) * 99999 / (kFiles - 1)), '\0');
      for (char& c : body)
        c = static_cast<char>(rng());
      testing::writeFile(folder + "/" + name, body);
    }
    names << QString::fromStdString(name);
    plainNames.push_back(name);
  }
  testing::writeFile(folder + "/complete", "");
  const std::string list = work + "/bulk-names.list";
  {
    std::FILE* f = std::fopen(list.c_str(), "wb");
    for (const std::string& n : plainNames)
      std::fwrite(n.c_str(), 1, n.size() + 1, f);
    std::fclose(f);
  }
  const std::string cores = std::to_string(std::thread::hardware_concurrency());
  // The corpus just written is still being written back; its writeback would land in our
  // commit's flush (and not in the peers, which write nothing).
  ::sync();
  std::vector<double> ours, sequential, parallel;
  bool recorded = true;
  for (int rep = 0; rep < 3; ++rep) {
    const std::string programDir = work + "/bulk-run" + std::to_string(rep);
    std::filesystem::remove_all(programDir);
    std::filesystem::create_directories(programDir);
    auto store = makeSqliteTableStore();
    auto fields = emptyFieldDescriptionList();
    startupOpen(*store, fields, programDir);
    QTreeView widget;
    TagTree* tree = treeWithTicked(widget, {"work", "2024"});
    QPlainTextEdit edit;
    SilentDialogs dialogs;
    const auto start = Clock::now();
    updateFileTags(QString::fromStdString(folder), names, *tree, &edit, *store, dialogs);
    ours.push_back(msSince(start));
    store->selectTable(schema::kFileTagTable);
    // Files of equal content share a record: the empty file is the only repeat here.
    recorded = recorded && store->recordCount() == kFiles;
    // Spot checks: a file's record is found by the fingerprint of the single-file path and
    // holds its path and the tag string.
    for (int i = 0; recorded && i < kFiles; i += 997) {
      const std::string path = folder + "/" + plainNames[static_cast<std::size_t>(i)];
      store->goToFirstRecord();
      recorded = store->findRecord({schema::kHashField, fileid::computeFingerprint(path)}) &&
                 store->readText(schema::kPathField) == path &&
                 store->readText(schema::kTagsField) == "work+2024+";
    }
    std::vector<std::string> args{"md5sum"};
    args.insert(args.end(), plainNames.begin(), plainNames.end());
    sequential.push_back(runProcess(args, folder));
    parallel.push_back(
        runProcess({"xargs", "-0", "-P", cores, "-n", "256", "-a", list, "md5sum"}, folder));
  }
  const double o = median(ours), seq = median(sequential), par = median(parallel);
  std::printf("bulk   tagging %d files: %.1f ms; md5sum %.1f ms; xargs -P%s md5sum %.1f ms\n",
              kFiles, o, seq, cores.c_str(), par);
  goals.holds("bulk: every file recorded, peers ran", recorded && seq > 0 && par > 0);
  goals.atMost("bulk tagging / xargs -P md5sum", o / par, "x", 1.0);
  goals.atMost("bulk tagging / sequential md5sum", o / seq, "x", 0.15);
}

// Forgetting ticked results through the handler, on a library of 1,000,000 records: one
// ticked result (worst of 20), then 16,000 spread over the table, with the time until the
// handler's progress dialog appears.
void benchForget(const std::string& work) {
  const std::string programDir = work + "/forget";
  std::filesystem::remove_all(programDir);
  std::filesystem::create_directories(programDir);
  generateTables(programDir, 1000000, nullptr, "");
  auto store = makeSqliteTableStore();
  auto fields = emptyFieldDescriptionList();
  startupOpen(*store, fields, programDir);
  store->selectTable(schema::kFileTagTable);
  SilentDialogs dialogs;
  ResultListView results;
  auto tick = [&](std::int64_t from, std::int64_t count, std::int64_t step) {
    results.results().clear();
    for (std::int64_t i = 0; i < count; ++i) {
      store->goToFirstRecord();
      store->skip(from + i * step);
      // As the search lists them: each item with the key of its record.
      results.setTicked(
          appendResult(&results, store->readText(std::string_view(schema::kPathField)),
                       store->recordKey()),
          true);
    }
  };
  double worstOne = 0;
  std::int64_t expected = store->recordCount();
  for (int round = 0; round < 20; ++round) {
    tick(round * 40000, 1, 1);
    const auto start = Clock::now();
    forgetTickedFiles(&results, *store, dialogs);
    worstOne = std::max(worstOne, msSince(start));
    --expected;
  }
  goals.atMost("forget 1 ticked result (worst of 20, the first after start too)", worstOne, "ms",
               10);

  // 16,000 ticked results, all of a list and every other one of a list twice as long. The
  // window is blocked while the event loop does not run; the progress dialog must be up before
  // 0.2 s of that.
  results.show();
  QElapsedTimer gap;
  qint64 longestGap = 0;
  QTimer ticker;
  ticker.setInterval(0);
  QObject::connect(&ticker, &QTimer::timeout,
                   [&] { longestGap = std::max(longestGap, gap.restart()); });
  struct Case {
    const char* name;
    std::int64_t listed;
    std::int64_t tickEvery;
  };
  for (const Case& c : {Case{"all of the list", 16000, 1}, Case{"every other item", 32000, 2}}) {
    tick(c.tickEvery == 1 ? 0 : 500000, c.listed, c.tickEvery == 1 ? 30 : 15);
    for (int row = 0; row < results.count(); ++row) {
      if (row % c.tickEvery != 0)
        results.setTicked(row, false);
    }
    // The window has shown the list before the user ticks and forgets.
    QCoreApplication::processEvents();
    const std::int64_t ticked = (c.listed + c.tickEvery - 1) / c.tickEvery;
    qint64 shownAt = -1;
    QElapsedTimer clock;
    ForgetOptions options;
    options.onProgressShownForTesting = [&](QProgressDialog&) {
      shownAt = clock.elapsed();
      longestGap = std::max(longestGap, gap.elapsed());
    };
    longestGap = 0;
    clock.start();
    gap.start();
    ticker.start();
    forgetTickedFiles(&results, *store, dialogs, options);
    ticker.stop();
    const double many = static_cast<double>(clock.elapsed());
    // Before the dialog the whole time counts; after it, the gaps between event handling.
    const qint64 stallBefore = shownAt < 0 ? clock.elapsed() : shownAt;
    expected -= ticked;
    store->selectTable(schema::kFileTagTable);
    std::printf(
        "forget %lld of %lld listed (%s): %.0f ms, progress dialog after %lld ms, longest "
        "stall of the event loop %lld ms\n",
        static_cast<long long>(ticked), static_cast<long long>(c.listed), c.name, many,
        static_cast<long long>(shownAt), static_cast<long long>(longestGap));
    const std::string what = std::string("forget 16,000 (") + c.name + ")";
    goals.holds(what + ": records gone, the others listed",
                store->recordCount() == expected && results.count() == c.listed - ticked);
    goals.atMost(what, many / 1000, "s", 1.0);
    goals.atMost(what + ": window blocked without a progress dialog",
                 static_cast<double>(stallBefore) / 1000, "s", 0.2);
  }
}

void benchShow(const std::string& work) {
  const std::string programDir = work + "/show";
  std::filesystem::create_directories(programDir);
  const std::string file = programDir + "/selected.txt";
  testing::writeFile(file, "the selected file");
  const GeneratedRecord last{fileid::computeFingerprint(file), file, "found+"};
  generateTables(programDir, 1000000, &last, "");
  auto store = makeSqliteTableStore();
  auto fields = emptyFieldDescriptionList();
  startupOpen(*store, fields, programDir);
  QPlainTextEdit edit;
  const QStringList selection{QStringLiteral("selected.txt")};
  const QString folder = QString::fromStdString(programDir);
  std::vector<double> show, fp;
  for (int i = 0; i < 30; ++i) {
    auto start = Clock::now();
    fileid::computeFingerprint(file);
    fp.push_back(msSince(start));
    start = Clock::now();
    showSelectedFileTags(folder, selection, &edit, *store);
    show.push_back(msSince(start));
  }
  goals.holds("show: the record is found", edit.toPlainText() == QStringLiteral("found+"));
  std::printf(
      "show   tags of one file, 1,000,000 records (its record last): %.3f ms, of which "
      "fingerprint %.3f ms; beyond it %.3f ms\n",
      median(show), median(fp), median(show) - median(fp));
  // A lookup in memory: it must cost nothing next to the fingerprint it follows.
  goals.atMost("show: beyond the fingerprint", median(show) - median(fp), "ms", 1);
}

void benchSearch(const std::string& work, const char* self) {
  const std::string programDir = work + "/search";
  // Fresh tables: generating adds to what is there.
  std::filesystem::remove_all(programDir);
  std::filesystem::create_directories(programDir);
  const std::string sqlitePath = work + "/search.sqlite";
  std::filesystem::remove(sqlitePath);
  generateTables(programDir, 1000000, nullptr, sqlitePath);
  std::string where;
  for (const auto& t : kSearchTerms)
    where += std::string(where.empty() ? "" : " AND ") + "instr(tags,'" + t + "')>0";
  const std::string query = "SELECT path FROM filetag WHERE " + where + ";";
  std::vector<double> ours, peer;
  for (int rep = 0; rep < 5; ++rep) {
    ours.push_back(runProcess({self, "search-child", programDir}, "", work + "/ours.out"));
    peer.push_back(runProcess({"sqlite3", sqlitePath, query}, "", work + "/peer.out"));
  }
  std::FILE* f = std::fopen((work + "/peer.out").c_str(), "r");
  long peerRows = 0;
  for (int c; f && (c = std::fgetc(f)) != EOF;)
    peerRows += c == '\n';
  if (f)
    std::fclose(f);
  const double o = median(ours), p = median(peer);
  std::printf(
      "search 3 ticked tags, 1,000,000 records, whole process: %.1f ms; sqlite3 %.1f ms "
      "(%ld rows); ratio %.2f\n",
      o, p, peerRows, o / p);
  goals.atMost("search, whole process / sqlite3 SELECT with instr", o / p, "x", 1.0);
}

// Opening a folder of 100,000 files: the time until the file box holds them all, and the
// longest stretch in which the event loop did not run.
void benchPane(const std::string& work) {
  const int kFiles = 100000;
  const std::string folder = work + "/pane-files";
  std::filesystem::create_directories(folder);
  for (int i = 0; i < kFiles; ++i)
    testing::writeFile(folder + "/file" + std::to_string(i) + ".txt", "");
  QComboBox drives;
  QTreeView tree;
  QListWidget files;
  FilePane pane(&drives, &tree, &files, QString::fromStdString(work));
  QEventLoop settle;
  QObject::connect(&pane, &FilePane::listingFinished, &settle, &QEventLoop::quit);
  if (pane.isListing())
    settle.exec();

  qint64 longestGap = 0;
  QElapsedTimer gap;
  QTimer ticker;
  ticker.setInterval(0);
  QObject::connect(&ticker, &QTimer::timeout,
                   [&] { longestGap = std::max(longestGap, gap.restart()); });
  QEventLoop loop;
  QObject::connect(&pane, &FilePane::listingFinished, &loop, &QEventLoop::quit);
  const auto start = Clock::now();
  gap.start();
  pane.openDirectory(QString::fromStdString(folder));
  const qint64 openCall = gap.elapsed();
  ticker.start();
  loop.exec();
  const double total = msSince(start);
  longestGap = std::max(longestGap, openCall);
  std::printf(
      "pane   listing %d files: %.1f ms until all are listed (%d items); longest "
      "stall of the event loop %lld ms\n",
      kFiles, total, files.count(), static_cast<long long>(longestGap));
  goals.holds("pane: every file listed", files.count() == kFiles);
  goals.atMost("pane: longest stall of the event loop", static_cast<double>(longestGap), "ms", 200);
}

// The measured process of the search figure: open the tables, tick three tags, search.
int searchChild(int argc, char** argv, const std::string& programDir) {
  const auto begin = Clock::now();
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const double appMs = msSince(begin);
  auto store = makeSqliteTableStore();
  // The store as the program's window has it.
  store->setBackgroundLoading(programBackgroundLoading());
  auto fields = emptyFieldDescriptionList();
  const auto opening = Clock::now();
  startupOpen(*store, fields, programDir);
  const double openMs = msSince(opening);
  QTreeView widget;
  TagTree* tree = treeWithTicked(widget, kSearchTerms);
  ResultListView results;
  SilentDialogs dialogs;
  const auto start = Clock::now();
  searchByTags(*tree, &results, *store, dialogs);
  const double searchMs = msSince(start);
  const auto closing = Clock::now();
  store->closeAllTables();
  std::printf("%d results; application %.1f ms, open %.1f ms, search %.1f ms, close %.1f ms\n",
              results.count(), appMs, openMs, searchMs, msSince(closing));
  return 0;
}

}  // namespace
}  // namespace mirovane::tagging

int main(int argc, char** argv) {
  using namespace mirovane::tagging;
  if (argc >= 3 && std::string(argv[1]) == "search-child")
    return searchChild(argc, argv, argv[2]);
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  mirovane::testing::TempDir temp;
  const std::string work = argc >= 2 ? argv[1] : temp.path();
  const std::string only = argc >= 3 ? argv[2] : "";
  if (only.empty() || only == "pane")
    benchPane(work);
  if (only.empty() || only == "bulk")
    benchBulk(work);
  if (only.empty() || only == "show")
    benchShow(work);
  if (only.empty() || only == "search")
    benchSearch(work, argv[0]);
  if (only.empty() || only == "forget")
    benchForget(work);
  return goals.finish();
}
