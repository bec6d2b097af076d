// Speed of mirovane-cli as whole processes, each judged against its peer measured in the same
// run: `files` with three terms over 1,000,000 records against the sqlite3 tool's instr()
// query on the same table file; `tag` and `repair` over 20,000 small files against
// `xargs -P<cores> md5sum` over the same files; `tree rename` of a tag held by about 100,000
// of 1,000,000 records against sqlite3's UPDATE ... replace() in one transaction on a copy;
// `dupes` against sqlite3's GROUP BY; `status` against sqlite3's count(*) on both tables;
// `untag -t` of one tag from 16,000 files; `untagged` over 100,000 files with a 1,000,000-record
// library against `find | xargs -P15 md5sum`, and its peak memory with 5,000,000 records and
// that of `missing` with 1,000,000.
// Each goal is printed with its figure, its limit and MET or NOT MET (bench/support/goals.h);
// the exit status is 1 when any goal is NOT MET.
// Usage: bench_cli [WORK-DIR] [--only files|tag|untag|wide|rename|untagged]
//   (the tables and files are made there once and reused; --only runs one group of goals,
//   for work on it, each judged as in a full run)
#include <fcntl.h>
#include <spawn.h>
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
#include <thread>
#include <vector>

#include "bench/library/filetag_corpus.h"
#include "bench/support/goals.h"
#include "bench/support/run_program.h"
#include "library/schema.h"
#include "library/table_store.h"

namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kRecords = 1000000;
constexpr int kFiles = 20000;
constexpr int kRounds = 5;

struct Run {
  int status = -1;
  double seconds = 0;
  double peakMegabytes = 0;  // the process's largest resident set, when measured
  std::string out;
};

// Runs a program with its stdout in outFile (or /dev/null) and stderr discarded; stdin from
// inFile (or /dev/null). Its peak memory is measured when asked (run_program.h).
Run run(const std::vector<std::string>& args, const std::string& outFile = "/dev/null",
        const std::string& inFile = "/dev/null", bool measurePeak = false) {
  const mirovane::bench::ProgramRun program =
      mirovane::bench::runProgram(args, outFile, inFile, measurePeak);
  Run result{program.status, program.seconds, program.peakMegabytes, {}};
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

std::string self;  // this program, for writing corpora in a process of their own

// Writes a file-tag corpus in a child process: the memory it takes is never this process's,
// whose children's peak memory would otherwise start from it.
bool writeCorpusApart(const std::string& path, std::int64_t count, std::uint32_t seed) {
  return run({self, "--write-corpus", path, std::to_string(count), std::to_string(seed)}).status ==
         0;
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
    if (!writeCorpusApart(fileTagFile, kRecords, 7))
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

// The tag table of the corpus's tags, all at the top level.
bool writeCorpusTree(const fs::path& dataDir) {
  auto store = mirovane::makeSqliteTableStore();
  const std::string file = (dataDir / mirovane::schema::kTagTableFile).string();
  if (!store->openTable(file) || !store->selectTable(mirovane::schema::kTagTable) ||
      !store->beginBatch() || !store->clearTable())
    return false;
  const auto& tags = mirovane::bench::corpusTags();
  for (std::size_t k = 0; k < tags.size(); ++k) {
    const mirovane::FieldValue values[] = {std::int32_t{-1}, static_cast<std::int32_t>(k), tags[k]};
    if (!store->addRecord(values))
      return false;
  }
  return store->commitBatch();
}

std::int64_t sqliteCount(const std::string& table, const std::string& where) {
  const Run r = run({"sqlite3", table, "SELECT count(*) FROM records" + where + ";"},
                    "/tmp/mirovane-bench-cli-count.txt");
  return r.status == 0 ? std::atoll(r.out.c_str()) : -1;
}

// tree rename of 工作 (held by about a tenth of the corpus) back and forth, against sqlite3's
// replace() doing the same rewrite on its own copy; dupes against GROUP BY; status against
// count(*).
bool benchLibraryWide(const std::string& cli, const fs::path& work, bool renameOnly) {
  const fs::path source = work / "files-data";
  if (!makeData(source, true))
    return false;
  const fs::path data = work / "rename-data";
  const fs::path peer = work / "rename-peer.edb";
  if (!fs::exists(data / "complete")) {
    fs::remove_all(data);
    fs::create_directories(data);
    fs::copy_file(source / mirovane::schema::kFileTagTableFile,
                  data / mirovane::schema::kFileTagTableFile);
    fs::copy_file(source / mirovane::schema::kTagTableFile, data / mirovane::schema::kTagTableFile);
    if (!writeCorpusTree(data))
      return false;
    FILE* f = std::fopen((data / "complete").c_str(), "w");
    if (f == nullptr || std::fclose(f) != 0)
      return false;
  }
  const std::string table = (data / mirovane::schema::kFileTagTableFile).string();
  fs::copy_file(table, peer, fs::copy_options::overwrite_existing);
  const std::string work1 = "\xB9\xA4\xD7\xF7";  // 工作
  const std::string other = "\xB0\xEC\xB9\xAB";  // 办公
  const std::string names[2] = {utf8("工作"), utf8("办公")};
  const std::string gbk[2] = {work1, other};
  const std::int64_t held = sqliteCount(table, " WHERE instr(f3, X'" + hex(work1 + "+") + "') > 0");
  std::printf("\ntree rename: a tag held by %lld of %lld records, whole process\n",
              static_cast<long long>(held), static_cast<long long>(kRecords));
  ::sync();
  std::vector<double> a, b;
  for (int r = 0; r < kRounds * 2; ++r) {
    const int from = r % 2;
    const Run ours =
        run({cli, "--data", data.string(), "tree", "rename", names[from], names[1 - from]});
    if (ours.status != 0) {
      std::printf("  rename failed with status %d\n", ours.status);
      return false;
    }
    const std::string sql = "BEGIN; UPDATE records SET f3 = replace(f3, X'" + hex(gbk[from] + "+") +
                            "', X'" + hex(gbk[1 - from] + "+") + "') WHERE instr(f3, X'" +
                            hex(gbk[from] + "+") + "') > 0; COMMIT;";
    const Run theirs = run({"sqlite3", peer.string(), sql});
    if (theirs.status != 0)
      return false;
    a.push_back(ours.seconds);
    b.push_back(theirs.seconds);
  }
  const std::int64_t after =
      sqliteCount(table, " WHERE instr(f3, X'" + hex(work1 + "+") + "') > 0");
  goals.holds("rename and back keeps every record holding the tag", after == held && held > 0);
  judge("tree rename / sqlite3 UPDATE replace()", median(a), median(b));
  if (renameOnly)
    return true;

  std::printf("\ndupes: %lld records, whole process\n", static_cast<long long>(kRecords));
  a.clear();
  b.clear();
  const std::vector<std::string> ours = {cli, "--data", data.string(), "dupes"};
  const std::vector<std::string> theirs = {
      "sqlite3", table, "SELECT f1, count(*) FROM records GROUP BY f1 HAVING count(*) > 1;"};
  run(ours);
  run(theirs);
  for (int r = 0; r < kRounds; ++r) {
    const Run o = run(ours);
    const Run t = run(theirs);
    if (o.status != 0 || t.status != 0)
      return false;
    a.push_back(o.seconds);
    b.push_back(t.seconds);
  }
  judge("dupes / sqlite3 GROUP BY", median(a), median(b));

  std::printf("\nstatus: %lld records, whole process\n", static_cast<long long>(kRecords));
  a.clear();
  b.clear();
  const std::string tagTable = (data / mirovane::schema::kTagTableFile).string();
  const std::vector<std::string> ourStatus = {cli, "--data", data.string(), "status"};
  const std::vector<std::string> theirCount = {
      "sqlite3", table,
      "ATTACH '" + tagTable +
          "' AS t; SELECT count(*) FROM t.records; SELECT count(*) FROM records;"};
  for (int r = 0; r < kRounds * 2; ++r) {
    const Run o = run(ourStatus);
    const Run t = run(theirCount);
    if (o.status != 0 || t.status != 0)
      return false;
    a.push_back(o.seconds);
    b.push_back(t.seconds);
  }
  std::printf("  %-60s %8.3f s\n", "mirovane-cli (median)", median(a));
  std::printf("  %-60s %8.3f s\n", "peer (median)", median(b));
  goals.atMost("status / sqlite3 count(*) on both tables", median(a) / median(b), "x", 2.0);

  std::printf("\nmissing: %lld records, peak memory\n", static_cast<long long>(kRecords));
  const Run missing =
      run({cli, "--data", data.string(), "missing"}, "/dev/null", "/dev/null", true);
  if (missing.status != 0)
    return false;
  std::printf("  %-60s %8.3f s\n", "missing", missing.seconds);
  goals.atMost("missing peak memory at 1,000,000 records", missing.peakMegabytes, "MB", 100);
  return true;
}

// 100,000 files of up to 8 kB in 1,000 folders, content random.
bool makeManyFiles(const fs::path& corpus) {
  const fs::path marker =
      corpus.string() + "-complete";  // beside it: the corpus holds only its files
  if (fs::exists(marker))
    return true;
  fs::remove_all(corpus);
  std::printf("writing 100000 files in %s ...\n", corpus.c_str());
  std::mt19937 rng(13);
  std::string bytes;
  for (int i = 0; i < 100000; ++i) {
    const fs::path folder = corpus / ("d" + std::to_string(i % 1000));
    if (i < 1000)
      fs::create_directories(folder);
    bytes.resize(rng() % 8192);
    for (char& c : bytes)
      c = static_cast<char>(rng());
    const std::string path = (folder / ("f" + std::to_string(i))).string();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() ||
        std::fclose(f) != 0)
      return false;
  }
  FILE* f = std::fopen(marker.c_str(), "w");
  return f != nullptr && std::fclose(f) == 0;
}

bool benchUntagged(const std::string& cli, const fs::path& work) {
  const fs::path corpus = work / "many";
  if (!makeManyFiles(corpus))
    return false;
  const fs::path data = work / "files-data";
  if (!makeData(data, true))
    return false;
  const fs::path big = work / "five-million";
  if (!fs::exists(big / "complete")) {
    fs::create_directories(big);
    std::printf("writing 5000000 file-tag records in %s ...\n", big.c_str());
    auto store = mirovane::makeSqliteTableStore();
    if (!store->createTable((big / mirovane::schema::kTagTableFile).string(),
                            mirovane::schema::tagTableFields()) ||
        !writeCorpusApart((big / mirovane::schema::kFileTagTableFile).string(), 5000000, 17))
      return false;
    FILE* f = std::fopen((big / "complete").c_str(), "w");
    if (f == nullptr || std::fclose(f) != 0)
      return false;
  }
  ::sync();
  const std::string cores = "15";
  const std::vector<std::string> theirs = {
      "sh", "-c", "find \"$0\" -type f -print0 | xargs -0 -P" + cores + " md5sum", corpus.string()};
  const std::vector<std::string> ours = {cli, "--data", data.string(), "untagged", corpus.string()};
  std::printf("\nuntagged: 100000 files, %lld records, whole process\n",
              static_cast<long long>(kRecords));
  const Run first = run(ours, (work / "untagged.txt").string());
  run(theirs);
  std::printf("  %-60s %8zu\n", "files listed", countLines(first.out));
  goals.holds("untagged lists every file (none has a record)", countLines(first.out) == 100000);
  std::vector<double> a, b;
  for (int r = 0; r < kRounds; ++r) {
    a.push_back(run(ours).seconds);
    b.push_back(run(theirs).seconds);
  }
  judge("untagged / find | xargs -P15 md5sum", median(a), median(b));
  const Run large = run({cli, "--data", big.string(), "untagged", corpus.string()}, "/dev/null",
                        "/dev/null", true);
  if (large.status != 0)
    return false;
  std::printf("  %-60s %8.3f s\n", "untagged with 5,000,000 records", large.seconds);
  goals.atMost("untagged peak memory at 5,000,000 records", large.peakMegabytes, "MB", 100);
  return true;
}

// untag -t of one tag from 16,000 of the 20,000 files, which hold two tags.
bool benchUntagSome(const std::string& cli, const fs::path& work) {
  const fs::path corpus = work / "corpus";
  const std::vector<std::string> files = makeFiles(corpus);
  if (files.empty())
    return false;
  const fs::path data = work / "untag-data";
  fs::remove_all(data);
  if (!makeData(data, false))
    return false;
  {
    auto store = mirovane::makeSqliteTableStore();
    const mirovane::FieldValue first[] = {std::int32_t{-1}, std::int32_t{0},
                                          std::string("\xB1\xEA\xBC\xC7")};  // 标记
    const mirovane::FieldValue second[] = {std::int32_t{-1}, std::int32_t{1},
                                           std::string("\xB1\xA3\xC1\xF4")};  // 保留
    if (!store->openTable((data / mirovane::schema::kTagTableFile).string()) ||
        !store->addRecord(first) || !store->addRecord(second))
      return false;
  }
  const std::string list = (work / "untag-list").string();
  {
    FILE* f = std::fopen(list.c_str(), "wb");
    for (std::size_t i = 0; i < 16000; ++i)
      std::fwrite(files[i].c_str(), 1, files[i].size() + 1, f);
    std::fclose(f);
  }
  const std::string all = (work / "corpus-list").string();
  std::printf("\nuntag -t: one tag from 16000 files, whole process\n");
  std::vector<double> a;
  for (int r = 0; r < kRounds; ++r) {
    const Run tag = run({cli, "--data", data.string(), "tag", "-t", utf8("标记"), "-t",
                         utf8("保留"), "-0", "--from", all});
    if (tag.status != 0)
      return false;
    ::sync();
    const Run ours =
        run({cli, "--data", data.string(), "untag", "-t", utf8("标记"), "-0", "--from", list});
    if (ours.status != 0)
      return false;
    a.push_back(ours.seconds);
  }
  const Run count = run({cli, "--data", data.string(), "files", "--count", utf8("标记")},
                        (work / "count.txt").string());
  goals.holds("the tag left only on the other 4000 files", count.out == "4000\n");
  std::printf("  %-60s %8.3f s\n", "mirovane-cli (median)", median(a));
  goals.atMost("untag -t of one tag from 16,000 files", median(a), "s", 1.0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--write-corpus")
    return mirovane::bench::writeFileTagCorpus(argv[2], std::atoll(argv[3]),
                                               static_cast<std::uint32_t>(std::atoll(argv[4])))
               ? 0
               : 1;
  self = argv[0];
  fs::path work = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "mirovane-bench-cli";
  fs::create_directories(work);
  const std::string cli = (fs::path(argv[0]).parent_path() / "mirovane-cli").string();
  if (!fs::exists(cli)) {
    std::printf("mirovane-cli not found beside %s\n", argv[0]);
    return 1;
  }
  const std::string only = argc > 3 && std::string(argv[2]) == "--only" ? argv[3] : "";
  const auto wanted = [&](const char* group) { return only.empty() || only == group; };
  if (wanted("files"))
    goals.holds("files benchmark ran", benchFiles(cli, work));
  if (wanted("tag"))
    goals.holds("tag and repair benchmarks ran", benchTagAndRepair(cli, work));
  if (wanted("untag"))
    goals.holds("untag -t benchmark ran", benchUntagSome(cli, work));
  if (wanted("wide"))
    goals.holds("rename, dupes, status and missing benchmarks ran",
                benchLibraryWide(cli, work, false));
  if (only == "rename")
    goals.holds("rename benchmark ran", benchLibraryWide(cli, work, true));
  if (wanted("untagged"))
    goals.holds("untagged benchmark ran", benchUntagged(cli, work));
  return goals.finish();
}
