#include "cli/fingerprints.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "cli/paths.h"
#include "fileid/bulk_fingerprint.h"
#include "files/file_layer.h"
#include "library/run_each.h"

namespace mirovane::cli {

namespace {

// Runs work on a thread while a progress line (when asked and stderr is a terminal) shows
// done/total on stderr every 100 ms; the line is wiped at the end.
template <typename Work>
void withProgress(bool show, const std::function<std::pair<std::size_t, std::size_t>()>& counts,
                  Work work) {
  if (!show || ::isatty(STDERR_FILENO) != 1) {
    work();
    return;
  }
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread reporter([&] {
    std::unique_lock lock(mutex);
    while (!finished.wait_for(lock, std::chrono::milliseconds(100), [&] { return done; })) {
      const auto [now, total] = counts();
      std::fprintf(stderr, "\r正在计算文件指纹 %zu/%zu", now, total);
    }
    std::fputs("\r\033[K", stderr);
  });
  work();
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_all();
  reporter.join();
}

// Files of one folder to fingerprint: their names, one after another, below the folder's path.
struct Batch {
  std::shared_ptr<const std::string> prefix;  // the folder's path with its final "/"
  std::string names;
  std::vector<std::uint32_t> ends;  // where each name ends in names
  std::size_t size() const { return ends.size(); }
  void clear() {
    names.clear();
    ends.clear();
  }
};

// The shared state of one walk. Work comes as folders to list and batches of files to
// fingerprint; batches go first, so that files are read while their folder's entries are still
// cached and the paths held stay few.
class Walk {
 public:
  explicit Walk(const std::vector<std::string>& folders) {
    // Entries below an absolute, normal folder are absolute and normal themselves.
    for (const std::string& folder : folders)
      m_folders.push_back(absolutePath(folder));
  }

  void work(std::vector<WalkedFile>& results, TextStore& texts) {
    fileid::FileReader reader;
    Batch batch;
    std::string folder;
    std::string path;  // reused for each file's full path
    for (;;) {
      {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [&] { return !m_batches.empty() || !m_folders.empty() || m_busy == 0; });
        if (!m_batches.empty()) {
          batch = std::move(m_batches.back());
          m_batches.pop_back();
        } else if (!m_folders.empty()) {
          folder = std::move(m_folders.back());
          m_folders.pop_back();
        } else {
          m_wake.notify_all();  // nothing left and nobody to make more
          return;
        }
        ++m_busy;
      }
      if (batch.size() == 0)
        list(folder, batch);
      fingerprint(reader, batch, path, results, texts);
      folder.clear();
      std::lock_guard lock(m_mutex);
      if (--m_busy == 0 && m_batches.empty() && m_folders.empty())
        m_wake.notify_all();
    }
  }

  std::vector<std::string> takeUnreadable() { return std::move(m_unreadable); }
  std::size_t found() const { return m_found.load(std::memory_order_relaxed); }
  std::size_t done() const { return m_done.load(std::memory_order_relaxed); }

 private:
  // Enough files per batch that taking one costs little beside reading them, few enough that
  // a large folder is shared among the workers.
  static constexpr std::size_t kBatchFiles = 32;

  // Lists folder: sub-folders and full batches go to the shared work, the rest stays in batch
  // for the caller.
  void list(const std::string& folder, Batch& batch) {
    std::vector<std::string> subfolders;
    auto prefix = std::make_shared<const std::string>(folder == "/" ? folder : folder + "/");
    batch.prefix = prefix;
    const FolderListing listing = listFolder(
        folder,
        [&](std::string&& path) {
          batch.names.append(path, prefix->size());
          batch.ends.push_back(static_cast<std::uint32_t>(batch.names.size()));
          if (batch.size() < kBatchFiles)
            return;
          m_found.fetch_add(batch.size(), std::memory_order_relaxed);
          std::lock_guard lock(m_mutex);
          m_batches.push_back(std::move(batch));
          batch = Batch{prefix, {}, {}};
          m_wake.notify_one();
        },
        [&](std::string&& path) { subfolders.push_back(std::move(path)); });
    m_found.fetch_add(batch.size(), std::memory_order_relaxed);
    std::lock_guard lock(m_mutex);
    if (listing != FolderListing::Whole)
      m_unreadable.push_back(folder);
    if (!subfolders.empty()) {
      for (std::string& subfolder : subfolders)
        m_folders.push_back(std::move(subfolder));
      m_wake.notify_all();
    }
  }

  void fingerprint(fileid::FileReader& reader, Batch& batch, std::string& path,
                   std::vector<WalkedFile>& results, TextStore& texts) {
    std::uint32_t begin = 0;
    for (const std::uint32_t end : batch.ends) {
      path.assign(*batch.prefix);
      path.append(batch.names, begin, end - begin);
      begin = end;
      const std::string print = reader.fingerprint(path);
      results.push_back({texts.keep(path), texts.keep(print)});
    }
    m_done.fetch_add(batch.size(), std::memory_order_relaxed);
    batch.clear();
  }

  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::vector<std::string> m_folders;  // to list
  std::vector<Batch> m_batches;        // to fingerprint
  std::vector<std::string> m_unreadable;
  unsigned m_busy = 0;  // workers holding work, which may make more
  std::atomic<std::size_t> m_found{0};
  std::atomic<std::size_t> m_done{0};
};

bool byPath(const WalkedFile& a, const WalkedFile& b) {
  return a.path < b.path;
}

// One worker of the walk; it sorts its own files at the end, while the others still work.
void walkAndSort(Walk& walk, std::vector<WalkedFile>& results, TextStore& texts) {
  walk.work(results, texts);
  std::sort(results.begin(), results.end(), byPath);
}

bool samePath(const WalkedFile& a, const WalkedFile& b) {
  return a.path == b.path;
}

// The sorted runs as one sorted list, each path once. The paths are cut into ranges of about
// equal size at splitters sampled from the runs; each range is gathered from every run and
// sorted on a thread of its own, so no single thread passes over all files.
std::vector<WalkedFile> mergeRuns(std::vector<std::vector<WalkedFile>>& runs, unsigned threads) {
  constexpr std::size_t kSamplesPerRun = 64;
  constexpr std::size_t kFilesPerRange = 4096;
  std::size_t total = 0;
  std::vector<WalkedFile> samples;
  for (const auto& run : runs) {
    total += run.size();
    for (std::size_t k = 0; k < kSamplesPerRun && !run.empty(); ++k)
      samples.push_back(run[run.size() * k / kSamplesPerRun]);
  }
  std::sort(samples.begin(), samples.end(), byPath);
  const std::size_t ranges =
      std::clamp<std::size_t>(total / kFilesPerRange, 1, std::max(1u, threads));
  // Range j holds the paths from splitter j-1 (included) to splitter j (excluded); equal paths
  // fall into one range, where the duplicates are dropped.
  std::vector<std::string_view> splitters;
  for (std::size_t j = 1; j < ranges; ++j)
    splitters.push_back(samples[samples.size() * j / ranges].path);
  // cuts[j][r]: where range j starts in run r.
  std::vector<std::vector<std::size_t>> cuts(ranges + 1, std::vector<std::size_t>(runs.size()));
  for (std::size_t r = 0; r < runs.size(); ++r) {
    for (std::size_t j = 1; j < ranges; ++j) {
      cuts[j][r] = static_cast<std::size_t>(
          std::lower_bound(runs[r].begin(), runs[r].end(), splitters[j - 1],
                           [](const WalkedFile& f, std::string_view p) { return f.path < p; }) -
          runs[r].begin());
    }
    cuts[ranges][r] = runs[r].size();
  }
  std::vector<std::size_t> starts(ranges + 1, 0);
  for (std::size_t j = 0; j < ranges; ++j) {
    starts[j + 1] = starts[j];
    for (std::size_t r = 0; r < runs.size(); ++r)
      starts[j + 1] += cuts[j + 1][r] - cuts[j][r];
  }
  std::vector<WalkedFile> files(total);
  std::vector<std::size_t> kept(ranges, 0);
  const auto gather = [&](std::size_t j) {
    const auto begin = files.begin() + static_cast<std::ptrdiff_t>(starts[j]);
    auto at = begin;
    for (std::size_t r = 0; r < runs.size(); ++r) {
      at = std::copy(runs[r].begin() + static_cast<std::ptrdiff_t>(cuts[j][r]),
                     runs[r].begin() + static_cast<std::ptrdiff_t>(cuts[j + 1][r]), at);
    }
    std::sort(begin, at, byPath);
    kept[j] = static_cast<std::size_t>(std::unique(begin, at, samePath) - begin);
  };
  runEach(ranges, gather);
  runs.clear();
  // Ranges close up over the duplicates they dropped.
  std::size_t end = kept[0];
  for (std::size_t j = 1; j < ranges; ++j) {
    const auto from = files.begin() + static_cast<std::ptrdiff_t>(starts[j]);
    end = static_cast<std::size_t>(std::copy(from, from + static_cast<std::ptrdiff_t>(kept[j]),
                                             files.begin() + static_cast<std::ptrdiff_t>(end)) -
                                   files.begin());
  }
  files.resize(end);
  return files;
}

}  // namespace

FolderListing listFolder(const std::string& folder,
                         const std::function<void(std::string&& path)>& onFile,
                         const std::function<void(std::string&& path)>& onFolder) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr)
    return FolderListing::Unopened;
  // The entry types come from the folder itself where the file system gives them, so that only
  // entries of unknown type cost a look of their own.
  const std::string prefix = folder == "/" ? folder : folder + "/";
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..")
      continue;
    std::string path = prefix;
    path += name;
    unsigned char type = entry->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0)
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_LNK;
    }
    if (type == DT_REG)
      onFile(std::move(path));
    else if (type == DT_DIR)
      onFolder(std::move(path));
    errno = 0;  // only readdir's own failure counts
  }
  const bool cut = errno != 0;
  ::closedir(dir);
  return cut ? FolderListing::Cut : FolderListing::Whole;
}

std::string_view TextStore::keep(std::string_view text) {
  if (text.empty())
    return {};
  if (m_size - m_used < text.size()) {
    m_size = std::max(kBlockBytes, text.size());
    m_blocks.push_back(std::make_unique_for_overwrite<char[]>(m_size));
    m_used = 0;
  }
  char* const at = m_blocks.back().get() + m_used;
  std::memcpy(at, text.data(), text.size());
  m_used += text.size();
  return {at, text.size()};
}

FolderWalk fingerprintFilesUnder(const std::vector<std::string>& folders, bool showProgress) {
  Walk walk(folders);
  const unsigned workers = std::max(1u, std::thread::hardware_concurrency());
  std::vector<std::vector<WalkedFile>> results(workers);
  FolderWalk result;
  result.texts.resize(workers);
  withProgress(
      showProgress, [&] { return std::make_pair(walk.done(), walk.found()); },
      [&] {
        std::vector<std::thread> threads;
        for (unsigned k = 1; k < workers; ++k) {
          try {
            threads.emplace_back([&walk, &results, &result, k] {
              // Its opens and closes then do not queue behind the others' (file_layer.h).
              files::useOwnDescriptorTable();
              walkAndSort(walk, results[k], result.texts[k]);
            });
          } catch (const std::system_error&) {
            break;  // fewer threads: the others take the rest
          }
        }
        walkAndSort(walk, results[0], result.texts[0]);
        for (std::thread& thread : threads)
          thread.join();
      });
  result.files = mergeRuns(results, workers);
  result.unreadableFolders = walk.takeUnreadable();
  std::sort(result.unreadableFolders.begin(), result.unreadableFolders.end());
  return result;
}

std::vector<std::string> fingerprintMany(const std::vector<std::string>& paths, bool showProgress) {
  fileid::BulkProgress progress;
  std::vector<std::string> prints;
  withProgress(
      showProgress && !paths.empty(),
      [&] { return std::make_pair(progress.done.load(), paths.size()); },
      [&] { prints = fileid::fingerprintFiles(paths, 0, &progress); });
  return prints;
}

}  // namespace mirovane::cli
