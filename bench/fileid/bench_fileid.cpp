// Speed figures of the file identity layer, with the peers they are judged against measured in
// the same run. Usage: bench_fileid --dir DIR [--quick] [--bulk-only] [--threads N]
// Each goal is printed with its figure, its limit and MET or NOT MET (bench/support/goals.h);
// the exit status is 1 when any goal is NOT MET.
// --bulk-only measures only the tagging feature's bulk case: every small file of the corpus
// fingerprinted on N worker threads (default: one per core) against md5sum over the same files.
// DIR receives the corpus (generated once, reused by later runs): 20,000 files below 100000
// bytes and 20 sparse files from 100000 bytes to 4 GB.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/goals.h"
#include "fileid/bulk_fingerprint.h"
#include "fileid/fingerprint.h"
#include "fileid/md5_digest.h"

// Builds or reuses a corpus of small and sparse large files, times the fingerprint code and its
// peers on it, and turns the ratios into judged goals. main first reads every small file once so
// that all contenders find a warm page cache, then times single calls with microsPerCall, whole
// passes with one clock around a loop, and the threaded case in bulkFigures. External peers run as
// child processes through runProgram, so their process start is part of their time. Results go two
// ways: figure only prints, while the shared goals object also records a verdict, and main returns
// its finish() as the exit status.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The corpus on disk is reused as long as its marker file exists, so a change to these counts or
// sizes, or to the path and size functions below, takes effect only after the old corpus directory
// is deleted.
constexpr int kSmallFiles = 20000;
constexpr int kLargeFiles = 20;
constexpr std::int64_t kLargest = 4LL * 1024 * 1024 * 1024;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Microseconds per call of each contender: the median over rounds, each the mean of iterations
// calls. The contenders take turns round by round, so that a change in the machine's load
// between them does not show as a difference.
std::vector<double> microsPerCall(const std::vector<std::function<void()>>& calls, int iterations,
                                  int rounds = 7) {
  // means[c] collects one mean per round for contender c, and the result keeps the order of calls,
  // which callers rely on when they index it. Both iterations and rounds must be at least 1: the
  // first is a divisor, and without rounds there would be no middle element to take.
  std::vector<std::vector<double>> means(calls.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t c = 0; c < calls.size(); ++c) {
      const auto start = Clock::now();
      for (int i = 0; i < iterations; ++i) {
        calls[c]();
      }
      means[c].push_back(secondsSince(start) * 1e6 / iterations);
    }
  }
  std::vector<double> medians;
  for (std::vector<double>& m : means) {
    std::sort(m.begin(), m.end());
    // With the default 7 rounds this is index 3 of the sorted means, so up to three rounds
    // disturbed by other load cannot drag the result to their value.
    medians.push_back(m[m.size() / 2]);
  }
  return medians;
}

double microsPerCall(const std::function<void()>& call, int iterations) {
  // The vector is spelled out so that the call resolves to the overload above.
  return microsPerCall(std::vector<std::function<void()>>{call}, iterations)[0];
}

// Fills the file with a pseudorandom sequence fixed by seed, so the same seed and size give the
// same bytes on each run. A size of 0 is valid and leaves an empty file, which small file 0 needs.
bool writeBytes(const std::string& path, std::size_t size, unsigned seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = 0x9E3779B9u ^ seed;
  for (char& c : bytes) {
    state = state * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of a generator that wraps at a power of two
    // repeat after very short periods.
    c = static_cast<char>(state >> 24);
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    return false;
  }
  const bool ok = std::fwrite(bytes.data(), 1, size, f) == size;
  // fclose comes first in the condition so that the file is closed even after a short write, and
  // because buffered data may fail to reach the disk only at this point.
  return std::fclose(f) == 0 && ok;
}

std::string smallPath(const fs::path& corpus, int i) {
  // Spreads the files over 100 directories of 200 each; file 1234, for example, is d34/s1234.
  return (corpus / ("d" + std::to_string(i % 100)) / ("s" + std::to_string(i))).string();
}

std::int64_t smallSize(int i) {
  // Linear from 0 to 99999 bytes: file 0 is empty, file 1 has 99999 / 19999 = 5 bytes after
  // truncation, and file 19999 has exactly 99999, just below the smallest large file.
  return static_cast<std::int64_t>(i) * 99999 / (kSmallFiles - 1);
}

std::string largePath(const fs::path& corpus, int i) {
  return (corpus / "large" / ("l" + std::to_string(i))).string();
}

std::int64_t largeSize(int i) {
  // Geometric from 100000 bytes to 4 GB.
  const double ratio = std::pow(static_cast<double>(kLargest) / 100000.0, 1.0 / (kLargeFiles - 1));
  // The ratio is about 1.75, so the sizes start 100000, then roughly 175000. The last size is
  // returned as the constant itself, since the rounding of pow could miss it by some bytes.
  return i == kLargeFiles - 1 ? kLargest : static_cast<std::int64_t>(100000.0 * std::pow(ratio, i));
}

bool generateCorpus(const fs::path& corpus) {
  const fs::path marker = corpus / "complete";
  if (fs::exists(marker)) {
    return true;
  }
  std::printf("generating the corpus in %s ...\n", corpus.c_str());
  // Errors from creating directories are not examined here; a directory that could not be made
  // shows up when the first file inside it fails to open.
  std::error_code ec;
  for (int d = 0; d < 100; ++d) {
    fs::create_directories(corpus / ("d" + std::to_string(d)), ec);
  }
  fs::create_directories(corpus / "large", ec);
  for (int i = 0; i < kSmallFiles; ++i) {
    if (!writeBytes(smallPath(corpus, i), static_cast<std::size_t>(smallSize(i)), i)) {
      return false;
    }
  }
  for (int i = 0; i < kLargeFiles; ++i) {
    // Sparse: real bytes only at the head and the tail.
    const std::string path = largePath(corpus, i);
    const std::int64_t size = largeSize(i);
    // The head is 4096 bytes, truncate then extends the file with a hole to size - 4096, and the
    // append below adds the last 4096. For file 0 that is 95904 + 4096 = 100000 bytes, with little
    // disk space used even at 4 GB.
    if (!writeBytes(path, 4096, 1000 + i) || ::truncate(path.c_str(), size - 4096) != 0) {
      return false;
    }
    FILE* f = std::fopen(path.c_str(), "ab");
    std::string tail(4096, static_cast<char>(i));
    if (f == nullptr || std::fwrite(tail.data(), 1, tail.size(), f) != tail.size() ||
        std::fclose(f) != 0) {
      return false;
    }
  }
  // The marker is written last, so a run that was interrupted or failed leaves none and the next
  // run generates everything again.
  FILE* f = std::fopen(marker.c_str(), "w");
  return f != nullptr && std::fclose(f) == 0;
}

// The peer of the fingerprint: read the whole file with read(2) and digest it.
std::string plainReadMd5(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return {};
  }
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  EVP_DigestInit_ex(context, EVP_md5(), nullptr);
  // One buffer per thread, because bulkSeconds calls this function from several workers at once;
  // it is allocated on a thread's first call and kept, so later files do not pay for it.
  static thread_local std::vector<unsigned char> buffer(1 << 17);
  ssize_t n = 0;
  while ((n = ::read(fd, buffer.data(), buffer.size())) > 0) {
    EVP_DigestUpdate(context, buffer.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context, digest, &length);
  EVP_MD_CTX_free(context);
  ::close(fd);
  // The raw digest bytes, not hexadecimal text. The result is empty when the file cannot be
  // opened, which bulkSeconds counts as a failure; an empty file still gives a full digest.
  return std::string(reinterpret_cast<char*>(digest), length);
}

// Runs argv without a shell; stdout to captured (when given) or /dev/null, stdin from the file
// input (when given). Exit status or -1.
int runProgram(const std::vector<std::string>& args, std::string* captured,
               const char* input = nullptr) {
  // These pointers refer into args, so args must stay unchanged until the spawn has returned. The
  // list ends with a null pointer, as the spawn call requires.
  std::vector<char*> argv;
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  int pipeFds[2] = {-1, -1};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (captured != nullptr) {
    if (::pipe(pipeFds) != 0) {
      return -1;
    }
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  if (input != nullptr)
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input, O_RDONLY, 0);
  pid_t pid = 0;
  // The p variant looks the program up in PATH, and the child inherits this process's environment.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to close its own copy of the write end, or read would never report end of file.
  // The pipe is drained before waitpid, since a child that fills the pipe blocks until someone
  // reads and would then never exit.
  if (captured != nullptr) {
    ::close(pipeFds[1]);
    char chunk[4096];
    ssize_t n = 0;
    while (spawned == 0 && (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0) {
      captured->append(chunk, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
  }
  int status = 0;
  // A child ended by a signal also yields -1, so callers need only compare with 0.
  if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    return -1;
  }
  return WEXITSTATUS(status);
}

// Bytes per second of `openssl speed` for MD5 over 16 KiB blocks; 0 when unavailable.
double opensslSpeedMd5() {
  std::string out;
  if (runProgram({"openssl", "speed", "-mr", "-seconds", "2", "-bytes", "16384", "md5"}, &out) !=
      0) {
    return 0;
  }
  // Machine-readable result line: +F:<n>:md5:<bytes per second>
  const std::size_t at = out.find(":md5:");
  // The 5 skips the length of ":md5:", and strtod stops at the first character that is not part of
  // the number. Only one block size is requested, so the first number is the wanted one.
  return at == std::string::npos ? 0 : std::strtod(out.c_str() + at + 5, nullptr);
}

void figure(const char* name, double value, const char* unit) {
  std::printf("  %-52s %12.2f %s\n", name, value, unit);
}

// Shared by bulkFigures and main, so that goals judged in either place count towards the same exit
// status.
mirovane::bench::Goals goals;

// md5sum over the files, in batches that fit a command line; wall seconds, or -1 on failure.
double md5sumSeconds(const std::vector<std::string>& files) {
  const auto start = Clock::now();
  // The 20000 small files make 10 md5sum processes run one after another, and the start of each is
  // within the measured time.
  for (std::size_t from = 0; from < files.size(); from += 2000) {
    std::vector<std::string> args = {"md5sum"};
    for (std::size_t i = from; i < std::min(files.size(), from + 2000); ++i) {
      args.push_back(files[i]);
    }
    if (runProgram(args, nullptr) != 0) {
      return -1;
    }
  }
  return secondsSince(start);
}

// xargs -0 -P threads md5sum over the files, names given on its standard input; wall seconds,
// or -1 on failure.
double xargsMd5sumSeconds(const std::vector<std::string>& files, unsigned threads,
                          const std::string& listPath) {
  FILE* list = std::fopen(listPath.c_str(), "wb");
  if (list == nullptr)
    return -1;
  // size() + 1 writes the terminating null byte too, which is the separator that xargs -0 expects.
  for (const std::string& f : files)
    std::fwrite(f.c_str(), 1, f.size() + 1, list);
  if (std::fclose(list) != 0)
    return -1;
  // The clock starts once the list is on disk, so writing the names is not charged to xargs. With
  // 256 names per process, 20000 files take 79 md5sum processes, at most threads of them at a
  // time.
  const auto start = Clock::now();
  if (runProgram({"xargs", "-0", "-P", std::to_string(threads), "-n", "256", "md5sum"}, nullptr,
                 listPath.c_str()) != 0) {
    return -1;
  }
  return secondsSince(start);
}

// Threads workers, each taking the next file from a shared counter, each file through the
// given fingerprint. Wall seconds end to end, thread start and join included; *failed counts
// empty results.
double bulkSeconds(const std::vector<std::string>& files, unsigned threads, int* failed,
                   std::string (*fingerprint)(const std::string&)) {
  std::atomic<std::size_t> next{0};
  std::atomic<int> failures{0};
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      // Each fetch_add hands out a distinct index, so no file is done twice, and a worker stops at
      // its first index past the end. Relaxed order is enough because the counter guards no other
      // data and join makes the failure count visible.
      for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < files.size();) {
        if (fingerprint(files[i]).empty()) {
          failures.fetch_add(1, std::memory_order_relaxed);
        }
      }
    });
  }
  for (std::thread& w : workers) {
    w.join();
  }
  *failed = failures.load();
  return secondsSince(start);
}

// The bulk path of tagging (fingerprintFiles) against md5sum, sequential and as xargs -P,
// rounds interleaved; medians. False when a goal failed.
bool bulkFigures(const std::vector<std::string>& files, unsigned threads, int rounds,
                 const std::string& work) {
  std::printf("\nbulk: %zu small files on %u threads (median of %d rounds, interleaved)\n",
              files.size(), threads, rounds);
  std::vector<double> ours, pipelined, theirs, parallelTheirs, plain;
  int failed = 0;
  std::vector<std::string> results;
  for (int r = 0; r < rounds; ++r) {
    auto start = Clock::now();
    results = mirovane::fileid::fingerprintFiles(files, threads);
    ours.push_back(secondsSince(start));
    int f = 0;
    pipelined.push_back(bulkSeconds(files, threads, &f, mirovane::fileid::computeFingerprint));
    // bulkSeconds overwrites f instead of adding to it, so the pipelined count has to be taken
    // before the plain run reuses the variable.
    failed += f;
    plain.push_back(bulkSeconds(files, threads, &f, plainReadMd5));
    theirs.push_back(md5sumSeconds(files));
    parallelTheirs.push_back(xargsMd5sumSeconds(files, threads, work + "/names.list"));
  }
  // results holds the last round only, whereas the pipelined failures were summed over the rounds.
  // One unreadable file in 5 rounds can thus count 5 times there and once here; the goal is 0, so
  // any count fails it.
  for (const std::string& r : results)
    failed += r.empty() ? 1 : 0;
  // Takes its vector by value, so the sort leaves the recorded rounds in their order.
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double oursS = median(ours);
  const double theirsS = median(theirs);
  const double parallelS = median(parallelTheirs);
  figure(("bulk path on " + std::to_string(threads) + " threads, wall").c_str(), oursS * 1e3, "ms");
  figure(
      ("pipelined fingerprint per file on " + std::to_string(threads) + " threads, wall").c_str(),
      median(pipelined) * 1e3, "ms");
  figure(("plain read + MD5 on " + std::to_string(threads) + " threads, wall").c_str(),
         median(plain) * 1e3, "ms");
  figure("md5sum over the same files, sequential, wall", theirsS * 1e3, "ms");
  figure(("xargs -P" + std::to_string(threads) + " md5sum over the same files, wall").c_str(),
         parallelS * 1e3, "ms");
  bool met = goals.holds("md5sum and xargs could be run", theirsS > 0 && parallelS > 0);
  // The goal call stands to the left of && here and below, so it is evaluated and recorded even
  // when met is already false.
  met = goals.atMost("bulk fingerprints, failures", failed, "files", 0) && met;
  bool same = true;
  // Samples 207 of the 20000 files. As 97 shares no factor with 100, the samples pass through all
  // the directories, and through sizes from empty to nearly the largest. The comparison needs
  // results in the order of files.
  for (std::size_t i = 0; i < files.size(); i += 97)
    same = same && results[i] == mirovane::fileid::computeFingerprint(files[i]);
  met = goals.holds("bulk and pipelined paths agree (every 97th file)", same) && met;
  // The timing functions return -1 on failure, and dividing by that would give a negative ratio
  // that slips under an upper limit.
  if (theirsS > 0 && parallelS > 0) {
    met = goals.atMost("bulk path / xargs -P md5sum", oursS / parallelS, "x", 1.0) && met;
    met = goals.atMost("bulk path / sequential md5sum", oursS / theirsS, "x", 0.15) && met;
  }
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  bool quick = false;
  bool bulkOnly = false;
  // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 1; i < argc; ++i) {
    // An option that lacks its value matches no branch and is ignored, so a trailing --dir leaves
    // dir empty and ends in the usage message.
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      dir = argv[++i];
    } else if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--bulk-only") == 0) {
      bulkOnly = true;
    } else if (std::strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      // atoi gives 0 for text that is not a number, which the lower bound turns into 1 thread.
      threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    }
  }
  if (dir.empty()) {
    std::fprintf(stderr, "usage: %s --dir DIR [--quick] [--bulk-only] [--threads N]\n", argv[0]);
    return 2;
  }
  const fs::path corpus = fs::path(dir) / "corpus";
  if (!generateCorpus(corpus)) {
    std::fprintf(stderr, "cannot write the corpus in %s\n", corpus.c_str());
    return 1;
  }
  std::vector<std::string> smalls;
  std::int64_t smallBytes = 0;
  for (int i = 0; i < kSmallFiles; ++i) {
    smalls.push_back(smallPath(corpus, i));
    smallBytes += smallSize(i);
  }
  for (const std::string& p : smalls) {  // warm the page cache for every contender
    plainReadMd5(p);
  }
  // Odd counts, so that the median is a real middle round.
  const int bulkRounds = quick ? 3 : 5;
  if (bulkOnly) {
    bulkFigures(smalls, threads, bulkRounds, dir);
    return goals.finish();
  }
  const int iterations = quick ? 200 : 2000;

  std::printf("\nper-file cost (median of 7 rounds of %d calls, contenders interleaved)\n",
              iterations);
  // The yardstick for the fingerprint's extra cost: two threads that do nothing, started and
  // joined. It is timed in the same rounds as the others, so the ratio adapts to the machine.
  const auto threadPair = [] {
    std::thread a([] {});
    std::thread b([] {});
    a.join();
    b.join();
  };
  for (std::size_t size : {1024u, 16384u, 65536u}) {
    const std::string path = (fs::path(dir) / ("sized-" + std::to_string(size))).string();
    if (!writeBytes(path, size, static_cast<unsigned>(size))) {
      return 1;
    }
    mirovane::fileid::computeFingerprint(path);  // warm the cache
    const std::vector<double> t =
        microsPerCall({[&] { mirovane::fileid::computeFingerprint(path); },
                       [&] { plainReadMd5(path); }, threadPair},
                      iterations);
    // The indices follow the order of the callables passed above.
    const double fingerprint = t[0];
    const double plain = t[1];
    const double pair = t[2];
    const std::string kib = std::to_string(size / 1024) + " KiB";
    figure(("fingerprint, " + kib).c_str(), fingerprint, "us");
    figure(("plain read + MD5, " + kib).c_str(), plain, "us");
    figure(("start and join two empty threads, beside " + kib).c_str(), pair, "us");
    figure(("(fingerprint - plain) / thread pair, " + kib).c_str(), (fingerprint - plain) / pair,
           "x");
    // Judges only what the fingerprint costs beyond reading and digesting the file. With 60 us
    // against 30 us plain and a pair cost of 25 us, the ratio would be 30 / 25 = 1.2, within the
    // limit.
    goals.atMost("(fingerprint - plain MD5) / thread pair, " + kib, (fingerprint - plain) / pair,
                 "x", 1.5);
  }

  std::printf("\nwhole corpus, sequential\n");
  int failed = 0;
  auto start = Clock::now();
  for (const std::string& p : smalls) {
    failed += mirovane::fileid::computeFingerprint(p).empty() ? 1 : 0;
  }
  const double smallSeconds = secondsSince(start);
  start = Clock::now();
  for (int i = 0; i < kLargeFiles; ++i) {
    failed += mirovane::fileid::computeFingerprint(largePath(corpus, i)).empty() ? 1 : 0;
  }
  const double largeSeconds = secondsSince(start);
  const double totalSeconds = smallSeconds + largeSeconds;
  figure("files fingerprinted (small + large)", kSmallFiles + kLargeFiles, "files");
  figure("failures", failed, "files");
  figure("whole corpus", (kSmallFiles + kLargeFiles) / totalSeconds, "files/s");
  figure("small files, content digested", smallBytes / smallSeconds / 1e6, "MB/s");
  const double md5sum = md5sumSeconds(smalls);
  if (md5sum > 0) {
    figure("md5sum over the same small files", kSmallFiles / md5sum, "files/s");
    figure("fingerprint time / md5sum time (small files)", smallSeconds / md5sum, "x");
  } else {
    // Only reported at this point; bulkFigures runs md5sum again at the end and records a goal for
    // it.
    std::printf("  md5sum could not be run\n");
  }

  std::printf("\nlarge files (sparse, 100000 B .. 4 GB)\n");
  double worstLarge = 0;
  for (int i = 0; i < kLargeFiles; ++i) {
    const std::string path = largePath(corpus, i);
    // A tenth of the usual calls, 200 per round or 20 with --quick, because this is repeated for
    // each of the 20 files.
    const double us =
        microsPerCall([&] { mirovane::fileid::computeFingerprint(path); }, iterations / 10);
    worstLarge = std::max(worstLarge, us);
    if (i == 0 || i == kLargeFiles - 1) {
      figure(("fingerprint of " + std::to_string(largeSize(i)) + " bytes").c_str(), us, "us");
    }
  }
  figure("slowest of the 20 large files", worstLarge, "us");
  // One limit for the slowest file covers the whole range, so a cost that grew with file size
  // would show up here.
  goals.atMost("large file fingerprint, whatever its size", worstLarge, "us", 50);

  std::printf("\nMD5 throughput on 16 KiB blocks\n");
  std::vector<unsigned char> block(16384, 0x5A);
  mirovane::fileid::Md5Digest digest;
  digest.begin();
  const int blocks = quick ? 20000 : 120000;
  start = Clock::now();
  for (int i = 0; i < blocks; ++i) {
    digest.addMemory(block.data(), block.size());
  }
  digest.finish();
  // finish() lies inside the measured time and begin() outside. The full run digests 120000 *
  // 16384 bytes, about 1.97 GB, so the cost of finishing hardly weighs.
  const double ours = blocks * 16384.0 / secondsSince(start);
  const double openssl = opensslSpeedMd5();
  figure("digest object", ours / 1e6, "MB/s");
  if (openssl > 0) {
    figure("openssl speed md5 (16384-byte blocks)", openssl / 1e6, "MB/s");
    figure("digest object / openssl speed", ours / openssl, "x");
    goals.atLeast("digest object / openssl speed md5", ours / openssl, "x", 0.9);
  } else {
    // Without the peer there is no ratio to judge, so a goal is recorded as failed instead of the
    // comparison silently dropping out.
    goals.holds("openssl speed could be run", false);
  }
  // The returned bool is not needed, as the goals have already been recorded in the shared object
  // that finish() reports on.
  bulkFigures(smalls, threads, bulkRounds, dir);
  return goals.finish();
}
