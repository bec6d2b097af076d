#include "fileid/bulk_fingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "fileid/md5_digest.h"
#include "fileid/worker_threads.h"
#include "files/file_layer.h"

namespace mirovane::fileid {

namespace {

// The same rule as fingerprint.cpp: from this size on only the head and tail count.
constexpr std::int64_t kSampleThreshold = 100000;
constexpr std::size_t kSampleBytes = 100;
// Every file read whole fits in one buffer of this size; one more byte tells a file that grew
// since its size was taken from one that did not.
constexpr std::size_t kBufferSize = static_cast<std::size_t>(kSampleThreshold) + 1;

// One worker's reusable state: the read buffer and the digest object.
struct Reader {
  std::unique_ptr<char[]> buffer{new char[kBufferSize]};
  Md5Digest digest;

  std::string fingerprint(const std::string& path) {
    if (path.find('\0') != std::string::npos)
      return {};
    // As the mapped path: only regular files, and a file that cannot be opened gives "".
    std::optional<files::OpenedFile> file = files::openFile(path, O_RDONLY);
    if (!file)
      return {};
    std::string result = fingerprintOpen(file->fd, file->status.st_size);
    files::closeFile(*file);
    return result;
  }

  std::string fingerprintOpen(int fd, std::int64_t size) {
    digest.begin();
    if (size < kSampleThreshold) {
      // The whole file, to its end as it is now (the mapped digest reads to the end too).
      std::int64_t offset = 0;
      for (;;) {
        const ssize_t n = files::readAt(fd, buffer.get(), kBufferSize, static_cast<off_t>(offset));
        if (n < 0)
          return {};
        if (n == 0)
          break;
        digest.addText({buffer.get(), static_cast<std::size_t>(n)});
        offset += n;
        if (static_cast<std::size_t>(n) < kBufferSize)
          break;
      }
    } else {
      const ssize_t head = files::readAt(fd, buffer.get(), kSampleBytes, 0);
      if (head < 0)
        return {};
      const ssize_t tail = files::readAt(fd, buffer.get() + head, kSampleBytes,
                                         static_cast<off_t>(size) - kSampleBytes);
      if (tail < 0)
        return {};
      digest.addText({buffer.get(), static_cast<std::size_t>(head + tail)});
    }
    digest.finish();
    return digest.resultText();
  }
};

}  // namespace

std::string fingerprintByReading(const std::string& path) {
  Reader reader;
  return reader.fingerprint(path);
}

BulkFingerprinter::BulkFingerprinter(std::span<const std::string> paths, unsigned threads,
                                     BulkProgress* progress, Method method)
    : BulkFingerprinter(
          paths.size(), [paths](std::size_t i, std::string& path) { path = paths[i]; }, threads,
          progress, method) {}

BulkFingerprinter::BulkFingerprinter(std::size_t count, PathOf pathOf, unsigned threads,
                                     BulkProgress* progress, Method method)
    : m_pathOf(std::move(pathOf)),
      m_progress(progress != nullptr ? progress : &m_ownProgress),
      m_method(method),
      m_results(count),
      m_ready(new std::atomic<bool>[count]) {
  for (std::size_t i = 0; i < count; ++i)
    m_ready[i].store(false, std::memory_order_relaxed);
  if (count == 0)
    return;
  if (threads == 0)
    threads = std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, count));
  // The constructor counts as a participant until every worker is started, so that an early
  // worker's end is never taken for the end of all.
  m_participants.store(1, std::memory_order_relaxed);
  m_workers.reserve(threads);
  for (unsigned t = 0; t < threads; ++t) {
    m_participants.fetch_add(1, std::memory_order_relaxed);
    threads::Worker* worker = threads::start(&BulkFingerprinter::run, this);
    if (worker == nullptr) {
      m_participants.fetch_sub(1, std::memory_order_relaxed);
      break;  // fewer threads: the others take the rest
    }
    m_workers.push_back(worker);
  }
  if (m_workers.empty())
    work();
  leave();
}

BulkFingerprinter::~BulkFingerprinter() {
  cancel();
  join();
}

void BulkFingerprinter::run(void* self) {
  auto* fingerprinter = static_cast<BulkFingerprinter*>(self);
  fingerprinter->work();
  fingerprinter->leave();
}

void BulkFingerprinter::work() {
  Reader reader;
  std::string path;
  for (;;) {
    if (m_progress->cancel.load(std::memory_order_relaxed))
      return;
    const std::size_t i = m_next.fetch_add(1, std::memory_order_relaxed);
    if (i >= m_results.size())
      return;
    m_pathOf(i, path);
    m_results[i] = m_method != nullptr ? m_method(path) : reader.fingerprint(path);
    m_ready[i].store(true, std::memory_order_release);
    m_progress->done.fetch_add(1, std::memory_order_release);
  }
}

void BulkFingerprinter::leave() {
  if (m_participants.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    std::lock_guard lock(m_mutex);
    m_allEnded.notify_all();
  }
}

bool BulkFingerprinter::waitFor(std::size_t i, std::chrono::nanoseconds limit) {
  if (ready(i))
    return true;
  std::unique_lock lock(m_mutex);
  m_allEnded.wait_for(
      lock, limit, [&] { return ready(i) || m_participants.load(std::memory_order_acquire) == 0; });
  return ready(i);
}

void BulkFingerprinter::join() {
  for (threads::Worker* worker : m_workers)
    threads::join(worker);
  m_workers.clear();
}

std::vector<std::string> fingerprintFiles(std::span<const std::string> paths, unsigned threads,
                                          BulkProgress* progress) {
  BulkFingerprinter fingerprinter(paths, threads, progress);
  fingerprinter.join();
  return fingerprinter.takeResults();
}

}  // namespace mirovane::fileid
