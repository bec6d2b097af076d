// Speed of mirovane-cli as whole processes, each judged against its peer measured in the same
// run: `files` with three terms over 1,000,000 records against the sqlite3 tool's instr()
// query on the same table file, and `tag` and `repair` over 20,000 small files against
// `xargs -P<cores> md5sum` over the same files.
// Each goal is printed with its figure, its limit and MET or NOT MET (bench/support/goals.h);
// the exit status is 1 when any goal is NOT MET.
// Usage: bench_cli [WORK-DIR]   (the tables and files are made there once and reused)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/library/filetag_corpus.h"
#include "bench/support/goals.h"
#include "library/schema.h"
#include "library/table_store.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kRecords = 1000000;
constexpr int kFiles = 20000;
constexpr int kRounds = 5;

struct Run {
  int status = -1;
  double seconds = 0;
  std::string out;
};

// Runs a program with its stdout in outFile (or /dev/null) and stderr discarded.
Run run(const std::vector<std::string>& args, const std::string& outFile = "/dev/null") {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> copy = args;
  std::vector<char*> argv;
  for (std::string& a : copy)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  Run result;
  const auto start = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  posix_spawn_file_actions_destroy(&actions);
  if (outFile != "/dev/null") {
    FILE* f = std::fopen(outFile.c_str(), "rb");
    if (f != nullptr) {
      char buffer[65536];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        result.out.append(buffer, n);
      std::fclose(f);
    }
  }
  return result;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::size_t countLines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::string hex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string utf8(const char* s) {
  return s;
}

mirovane::bench::Goals goals;

// Prints both medians and records the goal ours <= 1.0 x theirs.
void judge(const std::string& goal, double ours, double theirs) {
  std::printf("  %-60s %8.3f s\n", "mirovane-cli (median)", ours);
  std::printf("  %-60s %8.3f s\n", "peer (median)", theirs);
  goals.atMost(goal, ours / theirs, "x", 1.0);
}

// Empty tables in dataDir, or a file-tag table of kRecords records when big.
bool makeData(const fs::path& dataDir, bool big) {
  const std::string tagFile = (dataDir / mirovane::schema::kTagTableFile).string();
  const std::string fileTagFile = (dataDir / mirovane::schema::kFileTagTableFile).string();
  const fs::path marker = dataDir / "complete";
  if (fs::exists(marker))
    return true;
  fs::create_directories(dataDir);
  auto store = mirovane::makeSqliteTableStore();
  if (!store->createTable(tagFile, mirovane::schema::tagTableFields()))
    return false;
  if (big) {
    std::printf("writing %lld file-tag records in %s ...\n", static_cast<long long>(kRecords),
                dataDir.c_str());
    if (!mirovane::bench::writeFileTagCorpus(fileTagFile, kRecords, 7))
      return false;
  } else if (!store->createTable(fileTagFile, mirovane::schema::fileTagTableFields())) {
    return false;
  }
  FILE* f = std::fopen(marker.c_str(), "w");
  return f != nullptr && std::fclose(f) == 0;
}

// 20,000 files below 100000 bytes, sizes spread evenly from 0, content random, 100 folders.
std::vector<std::string> makeFiles(const fs::path& corpus) {
  std::vector<std::string> paths;
  for (int i = 0; i < kFiles; ++i)
    paths.push_back(
        (corpus / ("d" + std::to_string(i % 100)) / ("f" + std::to_string(i))).string());
  if (fs::exists(corpus / "complete"))
    return paths;
  std::printf("writing %d files in %s ...\n", kFiles, corpus.c_str());
  std::mt19937 rng(11);
  for (int d = 0; d < 100; ++d)
    fs::create_directories(corpus / ("d" + std::to_string(d)));
  std::string bytes;
  for (int i = 0; i < kFiles; ++i) {
    bytes.resize(static_cast<std::size_t>(static_cast<std::int64_t>(i) * 99999 / (kFiles - 1)));
    for (char& c : bytes)
      c = static_cast<char>(rng());
    FILE* f = std::fopen(paths[static_cast<std::size_t>(i)].c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0)
      return {};
  }
  FILE* f = std::fopen((corpus / "complete").c_str(), "w");
  if (f == nullptr || std::fclose(f) != 0)
    return {};
  return paths;
}

// `xargs -0 -P<cores> md5sum` over the paths, fed from a file of NUL-separated paths.
Run md5sumPeer(const std::string& listFile) {
  const std::string cores = std::to_string(std::max(1u, std::thread::hardware_concurrency()));
  return run({"sh", "-c", "xargs -0 -P" + cores + " md5sum < \"$0\"", listFile});
}

bool benchFiles(const std::string& cli, const fs::path& work) {
  std::printf("\nfiles: 3 terms over %lld records, whole process\n",
              static_cast<long long>(kRecords));
  const fs::path data = work / "files-data";
  if (!makeData(data, true)) {
    std::printf("  cannot write the table\n");
    return false;
  }
  const std::vector<std::string> terms = {utf8("风景"), utf8("旅行"), "photo"};
  // The peer gets the same terms as GBK bytes, the table's encoding.
  const std::vector<std::string> gbkTerms = {"\xB7\xE7\xBE\xB0", "\xC2\xC3\xD0\xD0", "photo"};
  std::string sql = "SELECT f2 FROM records WHERE";
  for (std::size_t i = 0; i < gbkTerms.size(); ++i)
    sql += std::string(i ? " AND" : "") + " instr(f3, X'" + hex(gbkTerms[i]) + "') > 0";
  sql += " ORDER BY id;";
  const std::string fileTag = (data / mirovane::schema::kFileTagTableFile).string();
  std::vector<std::string> ours = {cli, "--data", data.string(), "files"};
  ours.insert(ours.end(), terms.begin(), terms.end());
  const std::vector<std::string> theirs = {"sqlite3", fileTag, sql};

  // One run each to see that they agree and to warm the page cache.
  const Run ourFirst = run(ours, (work / "files-ours.txt").string());
  const Run theirFirst = run(theirs, (work / "files-theirs.txt").string());
  if (ourFirst.status != 0 || theirFirst.status != 0) {
    std::printf("  a run failed (mirovane-cli %d, sqlite3 %d)\n", ourFirst.status,
                theirFirst.status);
    return false;
  }
  std::printf("  %-60s %8zu\n", "paths found by mirovane-cli", countLines(ourFirst.out));
  std::printf("  %-60s %8zu\n", "paths found by sqlite3", countLines(theirFirst.out));
  // The corpus holds no text where the two rules differ (a match inside a character).
  goals.holds("files lists as many paths as sqlite3",
              countLines(ourFirst.out) == countLines(theirFirst.out));
  std::vector<double> a, b;
  for (int r = 0; r < kRounds; ++r) {
    a.push_back(run(ours).seconds);
    b.push_back(run(theirs).seconds);
  }
  judge("files / sqlite3 instr() query", median(a), median(b));
  return true;
}

bool benchTagAndRepair(const std::string& cli, const fs::path& work) {
  const fs::path corpus = work / "corpus";
  const fs::path moved = work / "corpus-moved";
  if (fs::exists(moved))
    fs::rename(moved, corpus);
  const std::vector<std::string> files = makeFiles(corpus);
  if (files.empty()) {
    std::printf("  cannot write the files\n");
    return false;
  }
  const fs::path data = work / "tag-data";
  fs::remove_all(data);
  if (!makeData(data, false))
    return false;
  const std::string listFile = (work / "corpus-list").string();
  const std::string movedList = (work / "corpus-moved-list").string();
  {
    FILE* f = std::fopen(listFile.c_str(), "wb");
    FILE* g = std::fopen(movedList.c_str(), "wb");
    for (const std::string& p : files) {
      std::fwrite(p.c_str(), 1, p.size() + 1, f);
      const std::string m = (moved / fs::path(p).lexically_relative(corpus)).string();
      std::fwrite(m.c_str(), 1, m.size() + 1, g);
    }
    std::fclose(f);
    std::fclose(g);
  }
  {
    // A tag to give.
    auto store = mirovane::makeSqliteTableStore();
    const mirovane::FieldValue values[] = {std::int32_t{-1}, std::int32_t{0},
                                           std::string("\xB1\xEA\xBC\xC7")};  // 标记
    if (!store->openTable((data / mirovane::schema::kTagTableFile).string()) ||
        !store->addRecord(values))
      return false;
  }
  std::vector<std::string> tagArgs = {cli, "--data", data.string(), "tag", "-t", utf8("标记")};
  tagArgs.insert(tagArgs.end(), files.begin(), files.end());

  // The files and tables just written are still being written back; settle them, so that our
  // commits flush only themselves (the peer writes nothing).
  ::sync();
  std::printf("\ntag: %d files, whole process\n", kFiles);
  md5sumPeer(listFile);  // warm the page cache
  std::vector<double> a, b;
  for (int r = 0; r < kRounds; ++r) {
    const Run ours = run(tagArgs);
    if (ours.status != 0) {
      std::printf("  tag failed with status %d\n", ours.status);
      return false;
    }
    a.push_back(ours.seconds);
    b.push_back(md5sumPeer(listFile).seconds);
  }
  const Run count = run({cli, "--data", data.string(), "files", "--count", utf8("标记")},
                        (work / "count.txt").string());
  std::printf("  %-60s %8s", "records after tagging", count.out.c_str());
  goals.holds("every file tagged", count.out == std::to_string(kFiles) + "\n");
  judge("tag / xargs -P md5sum", median(a), median(b));

  std::printf("\nrepair: %d moved files, whole process\n", kFiles);
  a.clear();
  b.clear();
  for (int r = 0; r < kRounds; ++r) {
    // Odd rounds move the corpus away, even rounds back; the records always lie behind.
    const fs::path from = r % 2 == 0 ? corpus : moved;
    const fs::path to = r % 2 == 0 ? moved : corpus;
    fs::rename(from, to);
    const Run ours =
        run({cli, "--data", data.string(), "repair", to.string()}, (work / "repair.txt").string());
    if (ours.status != 0 || countLines(ours.out) != static_cast<std::size_t>(kFiles)) {
      std::printf("  repair failed: status %d, %zu records placed\n", ours.status,
                  countLines(ours.out));
      return false;
    }
    a.push_back(ours.seconds);
    b.push_back(md5sumPeer(r % 2 == 0 ? movedList : listFile).seconds);
  }
  if (fs::exists(moved))
    fs::rename(moved, corpus);
  std::printf("  %-60s %8d\n", "records placed in every round", kFiles);
  judge("repair / xargs -P md5sum", median(a), median(b));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "mirovane-bench-cli";
  fs::create_directories(work);
  const std::string cli = (fs::path(argv[0]).parent_path() / "mirovane-cli").string();
  if (!fs::exists(cli)) {
    std::printf("mirovane-cli not found beside %s\n", argv[0]);
    return 1;
  }
  goals.holds("files benchmark ran", benchFiles(cli, work));
  goals.holds("tag and repair benchmarks ran", benchTagAndRepair(cli, work));
  return goals.finish();
}
