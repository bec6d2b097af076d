// The text files of the maintenance buttons from the command-line tool, as whole processes, each
// judged against the sqlite3 tool in the same run: `mirovane-cli export files` of a 5,000,000
// record table peaks at 100 MB and takes at most as long as sqlite3's CSV output of the same
// table file; `mirovane-cli import files` of 1,000,000 lines of full field width peaks at
// 150 MB and takes at most 1.2 x sqlite3's `.import` of the file plus a copy of its rows into a
// table of the records' shape.
// Each goal is printed with its figure, its limit and MET or NOT MET (bench/support/goals.h);
// the exit status is 1 when any goal is NOT MET.
// Usage: bench_exchange [WORK-DIR]   (the table and the file are made there once and reused)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/library/filetag_corpus.h"
#include "bench/support/goals.h"
#include "bench/support/run_program.h"
#include "library/schema.h"
#include "library/table_store.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kExportRecords = 5000000;
constexpr std::int64_t kImportLines = 1000000;
constexpr int kRounds = 3;

using Run = mirovane::bench::ProgramRun;

// Runs a program with stdin from /dev/null, stdout to outFile and stderr discarded; its peak
// memory is measured when asked (run_program.h).
Run run(const std::vector<std::string>& args, const std::string& outFile = "/dev/null",
        bool measurePeak = false) {
  return mirovane::bench::runProgram(args, outFile, "/dev/null", measurePeak);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

mirovane::bench::Goals goals;

// A data folder with empty tables, made by the tool itself.
bool emptyData(const std::string& cli, const fs::path& dir) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  return run({cli, "--data", dir.string(), "export", "tags"}).status == 0;
}

// A data folder whose file-tag table holds the corpus of kExportRecords records.
bool bigData(const std::string& cli, const fs::path& dir) {
  const fs::path marker = dir / "complete";
  if (fs::exists(marker))
    return true;
  if (!emptyData(cli, dir))
    return false;
  const std::string table = (dir / mirovane::schema::kFileTagTableFile).string();
  if (!mirovane::bench::writeFileTagCorpus(table, kExportRecords, 7))
    return false;
  std::ofstream(marker.string()) << "ok\n";
  return true;
}

// A file-tag export of kImportLines lines with every field at its full width: 32-digit
// fingerprints, 200-byte paths, 512-byte tag strings (GBK tags each followed by "+").
bool importFile(const fs::path& path) {
  if (fs::exists(path))
    return true;
  std::ofstream out(path.string(), std::ios::binary);
  out << mirovane::schema::kHashField << ',' << mirovane::schema::kPathField << ','
      << mirovane::schema::kTagsField << "\r\n";
  const std::vector<std::string>& tags = mirovane::bench::corpusTags();
  std::string line;
  for (std::int64_t i = 0; i < kImportLines; ++i) {
    line = mirovane::bench::corpusHash(11, i);
    line += ",D:\\";
    std::string path = "\xd5\xd5\xc6\xac\\" + std::to_string(i) + "\\";  // 照片
    path.resize(static_cast<std::size_t>(mirovane::schema::kPathWidth) - 3, 'p');
    line += path;
    line += ',';
    std::string tagString;
    for (std::size_t k = static_cast<std::size_t>(i);; ++k) {
      const std::string& tag = tags[k % tags.size()];
      if (tagString.size() + tag.size() + 1 >
          static_cast<std::size_t>(mirovane::schema::kTagsWidth))
        break;
      tagString += tag;
      tagString += '+';
    }
    // Padded to the full width with a last tag of ASCII letters.
    const std::size_t room =
        static_cast<std::size_t>(mirovane::schema::kTagsWidth) - tagString.size();
    if (room >= 2) {
      tagString.append(room - 1, 'x');
      tagString += '+';
    }
    line += tagString;
    line += "\r\n";
    out << line;
  }
  return static_cast<bool>(out);
}

void exportGoals(const std::string& cli, const fs::path& work) {
  const fs::path data = work / "export-data";
  std::printf("export of %lld records\n", static_cast<long long>(kExportRecords));
  if (!bigData(cli, data)) {
    goals.holds("export: the table could be made", false);
    return;
  }
  const std::string table = (data / mirovane::schema::kFileTagTableFile).string();
  const std::string theirsOut = (work / "sqlite3-export.csv").string();
  std::vector<double> ours;
  std::vector<double> theirs;
  double peak = 0;
  bool ok = true;
  for (int r = 0; r < kRounds; ++r) {
    Run a = run({cli, "--data", data.string(), "export", "files"}, "/dev/null", true);
    Run b =
        run({"sqlite3", "-csv", "-readonly", table, "SELECT f1, f2, f3 FROM records ORDER BY id"},
            theirsOut);
    ok = ok && a.status == 0 && b.status == 0;
    ours.push_back(a.seconds);
    theirs.push_back(b.seconds);
    peak = std::max(peak, a.peakMegabytes);
  }
  const auto lines = [](const fs::path& p) {
    std::ifstream in(p.string(), std::ios::binary);
    std::int64_t n = 0;
    std::string line;
    while (std::getline(in, line))
      ++n;
    return n;
  };
  goals.holds("export: every record written (header + 5,000,000 lines)",
              ok && lines(data / mirovane::schema::kFileTagExportFile) == kExportRecords + 1);
  std::printf("  %-60s %8.3f s\n", "mirovane-cli export files (median)", median(ours));
  std::printf("  %-60s %8.3f s\n", "sqlite3 -csv SELECT (median)", median(theirs));
  goals.atMost("export: peak memory of mirovane-cli", peak, "MB", 100);
  goals.atMost("export: time / sqlite3's CSV output", median(ours) / median(theirs), "x", 1.0);
  fs::remove(theirsOut);
}

void importGoals(const std::string& cli, const fs::path& work) {
  const fs::path file = work / "filetag-full-width.txt";
  std::printf("import of %lld full-width lines\n", static_cast<long long>(kImportLines));
  if (!importFile(file)) {
    goals.holds("import: the file could be written", false);
    return;
  }
  const fs::path data = work / "import-data";
  const fs::path peerDb = work / "peer.db";
  std::vector<double> ours;
  std::vector<double> theirs;
  double peak = 0;
  bool ok = true;
  for (int r = 0; r < kRounds; ++r) {
    ok = ok && emptyData(cli, data);
    fs::copy_file(file, data / mirovane::schema::kFileTagExportFile,
                  fs::copy_options::overwrite_existing);
    Run a = run({cli, "--data", data.string(), "import", "files", "--yes"}, "/dev/null", true);
    fs::remove(peerDb);
    Run b = run({"sqlite3", peerDb.string(), "CREATE TABLE t(a, b, c);",
                 ".import --csv --skip 1 " + file.string() + " t",
                 "CREATE TABLE records(id INTEGER PRIMARY KEY, deleted INTEGER, f1, f2, f3, "
                 "ver INTEGER); INSERT INTO records(deleted, f1, f2, f3, ver) "
                 "SELECT 0, a, b, c, 1 FROM t;"});
    ok = ok && a.status == 0 && b.status == 0;
    ours.push_back(a.seconds);
    theirs.push_back(b.seconds);
    peak = std::max(peak, a.peakMegabytes);
  }
  goals.holds("import: both imports succeeded", ok);
  std::printf("  %-60s %8.3f s\n", "mirovane-cli import files (median)", median(ours));
  std::printf("  %-60s %8.3f s\n", "sqlite3 .import + copy (median)", median(theirs));
  goals.atMost("import: peak memory of mirovane-cli", peak, "MB", 150);
  goals.atMost("import: time / sqlite3 .import + copy", median(ours) / median(theirs), "x", 1.2);
  fs::remove(peerDb);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path self = fs::canonical("/proc/self/exe").parent_path();
  const std::string cli = (self / "mirovane-cli").string();
  const fs::path work =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "mirovane-bench-exchange";
  fs::create_directories(work);
  // The tool reads no settings, but nothing it starts may touch the real home.
  const std::string home = (work / "home").string();
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", home.c_str(), 1);
  setenv("XDG_DATA_HOME", home.c_str(), 1);
  exportGoals(cli, work);
  importGoals(cli, work);
  return goals.finish();
}
