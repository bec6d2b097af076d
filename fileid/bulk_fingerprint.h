// Fingerprints of many files at once, for tagging a selection of several files. Each file gets
// the same fingerprint as computeFingerprint (fingerprint.h) gives it: MD5 of the whole content
// below 100000 bytes, of the first and last 100 bytes from 100000 bytes on, "" when it cannot
// be read. The content is read with plain reads into a buffer each worker reuses, one worker
// per file, instead of the two-thread mapped digest per file.
// Thread-safe: any number of calls may run at once; a BulkFingerprinter is used from one thread
// (its workers are its own).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace mirovane::fileid {

namespace threads {
class Worker;
}

class Md5Digest;

// The fingerprint of one file read the bulk way, on the calling thread.
std::string fingerprintByReading(const std::string& path);

// The bulk read with its buffer and digest kept from file to file, for a thread that
// fingerprints many files in turn: one open, its fstat and, for a file below 100000 bytes, a
// single read. Used from one thread at a time.
class FileReader {
 public:
  FileReader();
  ~FileReader();
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // path is a file-system (UTF-8) path.
  std::string fingerprint(const std::string& path);

 private:
  std::string fingerprintOpen(int fd, std::int64_t size);

  std::unique_ptr<char[]> m_buffer;
  std::unique_ptr<Md5Digest> m_digest;
};

struct BulkProgress {
  // Set by the caller (from any thread) to stop early: files not yet started are skipped and
  // their results stay "".
  std::atomic<bool> cancel{false};
  // Files finished so far; the call raises it as it goes.
  std::atomic<std::size_t> done{0};
};

// Fingerprints computed on parked worker threads (worker_threads.h) while the owner goes on,
// each result published the moment its file is done. The workers take the files in list
// order, so results come in roughly that order.
class BulkFingerprinter {
 public:
  // A file's fingerprint by a rule other than the bulk read, e.g. computeFingerprint.
  using Method = std::string (*)(const std::string& path);
  // Sets path to the file-system (UTF-8) path of file i. Called on the worker threads, several
  // at once, once per file as it is taken.
  using PathOf = std::function<void(std::size_t i, std::string& path)>;

  // Starts `threads` workers (0: one per core; never more than there are files) on files
  // 0..count-1. When no worker can be started the work is done here, before the constructor
  // returns. method null: the bulk read.
  // REQUIRES: progress (when not null) outlives this object.
  BulkFingerprinter(std::size_t count, PathOf pathOf, unsigned threads,
                    BulkProgress* progress = nullptr, Method method = nullptr);
  // The same over a list of paths.
  // REQUIRES: paths outlive this object.
  BulkFingerprinter(std::span<const std::string> paths, unsigned threads,
                    BulkProgress* progress = nullptr, Method method = nullptr);
  // Cancels and waits for the workers.
  ~BulkFingerprinter();
  BulkFingerprinter(const BulkFingerprinter&) = delete;
  BulkFingerprinter& operator=(const BulkFingerprinter&) = delete;

  std::size_t size() const { return m_results.size(); }
  // Whether the fingerprint of paths[i] is done; once true it stays true.
  bool ready(std::size_t i) const { return m_ready[i].load(std::memory_order_acquire); }
  // REQUIRES: ready(i) has returned true.
  const std::string& result(std::size_t i) const { return m_results[i]; }
  // Files done so far.
  std::size_t doneCount() const { return m_progress->done.load(std::memory_order_acquire); }

  // Waits at most limit for result i; true when it is ready. Only the end of the last worker
  // cuts a wait short, so a caller taking results as they come waits in short slices.
  bool waitFor(std::size_t i, std::chrono::nanoseconds limit);
  // Files not yet started are skipped: they never become ready.
  void cancel() { m_progress->cancel.store(true, std::memory_order_relaxed); }
  // Waits until every worker has ended; then every file not skipped is ready.
  void join();
  // The results in path order, "" for skipped files.
  // REQUIRES: join() has returned; called once.
  std::vector<std::string> takeResults() { return std::move(m_results); }

 private:
  static void run(void* self);
  void work();
  // One fewer participant still working; the last one wakes a waiter.
  void leave();

  PathOf m_pathOf;
  BulkProgress m_ownProgress;
  BulkProgress* m_progress;
  Method m_method;
  std::vector<std::string> m_results;            // slot i written only by its worker
  std::unique_ptr<std::atomic<bool>[]> m_ready;  // publishes m_results[i]
  std::atomic<std::size_t> m_next{0};            // the next file to take
  std::atomic<unsigned> m_participants{0};       // running workers, plus the constructor
  std::vector<threads::Worker*> m_workers;       // not yet joined
  std::mutex m_mutex;
  std::condition_variable m_allEnded;
};

// Fingerprints of paths (file-system, UTF-8), result i for paths[i], computed on `threads`
// threads (0: one per core; never more than there are paths). The call returns when every
// worker has ended. progress may be null.
std::vector<std::string> fingerprintFiles(std::span<const std::string> paths, unsigned threads,
                                          BulkProgress* progress = nullptr);

}  // namespace mirovane::fileid
