// Import of 1,000,000 records, each scenario run in a fresh child process so that its peak
// memory is its own. Goals: reading and checking a file-tag export within 0.5 s; importing it
// into an empty table and over the full table within 2.5 s each, peaking at 300 MB; importing
// 1,000,000 tags with the tree shown within 3 s, peaking at 400 MB. sqlite3's own CSV import
// of the same file is the peer. Usage: bench_maintenance [work dir] [records]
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

#include <QApplication>
#include <QTreeView>

#include "bench/library/filetag_corpus.h"
#include "library/schema.h"
#include "library/startup.h"
#include "library/table_store.h"
#include "maintenance/qt/maintenance_handlers.h"
#include "maintenance/text_export.h"
#include "maintenance/text_import.h"
#include "tags/qt/tag_tree.h"
#include "ui/dialogs.h"

namespace mirovane::maintenance {
namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Opens both tables of a program directory as at start-up.
std::unique_ptr<TableStore> openProgramDir(const std::string& dir) {
  auto store = makeSqliteTableStore();
  FieldDescriptionList fields = emptyFieldDescriptionList();
  startupOpen(*store, fields, dir);
  return store;
}

// Says OK to every question, so the handler runs through as after the user's OK.
class YesDialogs final : public Dialogs {
 public:
  void notice(const QString& text) override { last = text; }
  bool confirm(const QString&) override { return true; }
  QString pickFolder(const QString&) override { return {}; }
  bool openInShell(const QString&) override { return false; }
  QString last;
};

// The scenarios, run in the child. Each prints its seconds on stdout; exit 0 on success.
int runScenario(const std::string& name, const std::string& dir, const std::string& file,
                std::int64_t records, int argc, char** argv) {
  if (name == "check") {
    auto store = openProgramDir(dir);
    auto fields = importFields(*store, ImportTarget::FileTags);
    const auto start = Clock::now();
    CheckedImport checked = readAndCheck(file, ImportTarget::FileTags, *fields);
    const double seconds = secondsSince(start);
    if (checked.error.fault != ImportFault::None ||
        static_cast<std::int64_t>(checked.recordCount()) != records)
      return 1;
    std::printf("%f\n", seconds);
    return 0;
  }
  if (name == "empty" || name == "full") {
    auto store = openProgramDir(dir);
    const auto start = Clock::now();
    ImportOutcome out = importFromPath(*store, ImportTarget::FileTags, file);
    const double seconds = secondsSince(start);
    const std::int64_t changed = name == "empty" ? out.counts.added : out.counts.updated;
    if (out.error.fault != ImportFault::None || changed != records)
      return 1;
    std::printf("%f\n", seconds);
    return 0;
  }
  if (name == "tagtable") {  // the table part of the tag import alone, no tree
    auto store = openProgramDir(dir);
    const auto start = Clock::now();
    ImportOutcome out = importFromPath(*store, ImportTarget::Tags, tagExportPath(dir));
    const double seconds = secondsSince(start);
    if (out.error.fault != ImportFault::None || out.counts.records != records)
      return 1;
    std::printf("%f\n", seconds);
    return 0;
  }
  if (name == "tags") {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    auto store = openProgramDir(dir);
    QTreeView widget;
    TagTree tree(&widget);
    widget.resize(300, 600);
    widget.show();
    QApplication::processEvents();
    YesDialogs dialogs;
    const auto start = Clock::now();
    importTagTable(*store, dialogs, dir, tree);
    widget.repaint();  // the tree is shown once it has painted
    QApplication::processEvents();
    const double seconds = secondsSince(start);
    if (tree.itemCount() != records)
      return 1;
    std::printf("%f\n", seconds);
    return 0;
  }
  return 2;
}

struct ChildResult {
  bool ok = false;
  double seconds = 0;
  double peakMb = 0;
};

// Runs argv in a child; its stdout's first number and its peak resident memory.
ChildResult runChild(const std::vector<std::string>& args) {
  int fds[2];
  if (::pipe(fds) != 0)
    return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    std::vector<char*> argv;
    for (const auto& a : args)
      argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    std::_Exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  rusage usage{};
  if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid)
    return {};
  ChildResult result;
  result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  result.seconds = std::atof(out.c_str());
  result.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return result;
}

bool allMet = true;

void goal(const char* what, double value, const char* unit, double limit) {
  const bool met = value <= limit;
  allMet = allMet && met;
  std::printf("  goal: %-52s %9.2f %-2s (<= %.2f) %s\n", what, value, unit, limit,
              met ? "MET" : "NOT MET");
}

void figure(const char* what, double value, const char* unit) {
  std::printf("  %-58s %9.2f %s\n", what, value, unit);
}

// A tag export of count tags as a save writes it: in pre-order, so each tag's parent is the
// previous tag or one of its ancestors; trees up to six levels deep, texts in GBK.
std::string tagExport(std::int64_t count) {
  std::string out = std::string(schema::kParentIdField) + "," + schema::kOwnIdField + "," +
                    schema::kTagTextField + "\r\n";
  std::mt19937_64 rng(7);
  const std::vector<std::string>& texts = bench::corpusTags();
  std::vector<std::int64_t> path;  // the previous tag and its ancestors, root first
  for (std::int64_t k = 0; k < count; ++k) {
    std::int64_t parent = -1;
    if (!path.empty() && rng() % 64 != 0) {
      const std::size_t depth = rng() % std::min<std::size_t>(path.size(), 6);
      parent = path[depth];
      path.resize(depth + 1);
    } else {
      path.clear();
    }
    path.push_back(k);
    out += std::to_string(parent) + "," + std::to_string(k) + "," + texts[rng() % texts.size()] +
           "\r\n";
  }
  return out;
}

int runBenchmark(const char* self, std::string work, std::int64_t records) {
  const bool own = work.empty();
  if (own) {
    char pattern[] = "/tmp/mirovane-import-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr)
      return 1;
    work = pattern;
  }
  const std::string full = work + "/full";    // a program dir with the full file-tag table
  const std::string empty = work + "/empty";  // one with empty tables
  std::filesystem::create_directories(full + "/data");
  std::filesystem::create_directories(empty + "/data");
  const std::string fileTagFile = full + "/data/filetag.txt";
  const std::string changedFile = work + "/changed-filetag.txt";
  {
    if (!bench::writeFileTagCorpus(full + "/data/" + schema::kFileTagTableFile, records, 11))
      return 1;
    auto store = openProgramDir(full);
    if (!exportTable(*store, schema::kFileTagTable, fileTagFile).ok())
      return 1;
    // The same records with every tag string changed, for the import over the full table.
    std::FILE* in = std::fopen(fileTagFile.c_str(), "rb");
    std::FILE* out = std::fopen(changedFile.c_str(), "wb");
    if (in == nullptr || out == nullptr)
      return 1;
    char line[4096];
    for (bool header = true; std::fgets(line, sizeof line, in); header = false) {
      std::string text = line;
      if (!header && text.size() >= 2)
        text.insert(text.size() - 2, "x+");
      std::fputs(text.c_str(), out);
    }
    std::fclose(in);
    if (std::fclose(out) != 0)
      return 1;
    // A work folder used before holds tables filled by the last run.
    auto emptyStore = openProgramDir(empty);
    for (const char* table : {schema::kTagTable, schema::kFileTagTable}) {
      if (!emptyStore->selectTable(table) || !emptyStore->clearTable())
        return 1;
    }
  }
  {
    std::FILE* f = std::fopen((empty + "/data/taglist.txt").c_str(), "wb");
    const std::string text = tagExport(records);
    if (f == nullptr || std::fwrite(text.data(), 1, text.size(), f) != text.size())
      return 1;
    std::fclose(f);
  }
  const std::string n = std::to_string(records);
  std::printf("import of %lld records (export %.1f MB)\n", static_cast<long long>(records),
              static_cast<double>(std::filesystem::file_size(fileTagFile)) / 1e6);

  // The peer: sqlite3 reading the same file into a table of its own.
  const std::string peerDb = work + "/peer.db";
  const auto peerStart = Clock::now();
  ChildResult peer = runChild(
      {"sqlite3", peerDb, "-cmd", ".mode csv", "-cmd", ".import " + fileTagFile + " t", ".quit"});
  const double peerSeconds = secondsSince(peerStart);
  if (peer.ok)
    figure("peer: sqlite3 .import of the same file", peerSeconds, "s");
  else
    std::printf("  peer: sqlite3 not available\n");

  // Each scenario three times on this shared machine: the fastest run's time, the highest peak.
  auto best = [&](const std::string& scenario, const std::string& dir, const std::string& file) {
    ChildResult out;
    for (int run = 0; run < 3; ++run) {
      if (scenario == "empty") {
        auto store = openProgramDir(dir);
        if (!store->selectTable(schema::kFileTagTable) || !store->clearTable())
          return ChildResult{};
      }
      // Over the full table the runs take turns with the original export, so that every run
      // changes every record's tags.
      const std::string& input = scenario == "full" && run % 2 == 1 ? fileTagFile : file;
      ChildResult r = runChild({self, "--scenario", scenario, dir, input, n});
      if (!r.ok)
        return r;
      out.seconds = run == 0 ? r.seconds : std::min(out.seconds, r.seconds);
      out.peakMb = std::max(out.peakMb, r.peakMb);
      out.ok = true;
    }
    return out;
  };
  ChildResult check = best("check", full, fileTagFile);
  ChildResult intoEmpty = best("empty", empty, fileTagFile);
  ChildResult overFull = best("full", full, changedFile);
  ChildResult tags = best("tags", empty, "");
  ChildResult tagTable = best("tagtable", empty, "");
  if (!check.ok || !intoEmpty.ok || !overFull.ok || !tags.ok) {
    std::printf("  a scenario failed: check %d, into empty %d, over full %d, tags %d\n", check.ok,
                intoEmpty.ok, overFull.ok, tags.ok);
    allMet = false;
  }
  goal("read and check 1,000,000 file-tag records", check.seconds, "s", 0.5);
  goal("import into an empty file-tag table", intoEmpty.seconds, "s", 2.5);
  goal("import over the full table (every tag string changed)", overFull.seconds, "s", 2.5);
  goal("peak memory, import into the empty table", intoEmpty.peakMb, "MB", 300);
  goal("peak memory, import over the full table", overFull.peakMb, "MB", 300);
  goal("1,000,000 tags imported and the tree shown", tags.seconds, "s", 3.0);
  goal("peak memory, 1,000,000 tags imported and shown", tags.peakMb, "MB", 400);
  if (tagTable.ok) {
    figure("of which the tag table alone (read, check, write)", tagTable.seconds, "s");
    figure("peak memory of the tag table alone", tagTable.peakMb, "MB");
  }
  if (peer.ok)
    figure("import into the empty table / sqlite3 .import", intoEmpty.seconds / peerSeconds, "x");

  if (own)
    std::filesystem::remove_all(work);
  return allMet ? 0 : 1;
}

}  // namespace
}  // namespace mirovane::maintenance

int main(int argc, char** argv) {
  using namespace mirovane::maintenance;
  if (argc >= 6 && std::string(argv[1]) == "--scenario")
    return runScenario(argv[2], argv[3], argv[4], std::atoll(argv[5]), argc, argv);
  const std::string work = argc > 1 ? argv[1] : "";
  const std::int64_t records = argc > 2 ? std::atoll(argv[2]) : 1'000'000;
  return runBenchmark("/proc/self/exe", work, records);
}
