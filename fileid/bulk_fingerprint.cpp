#include "fileid/bulk_fingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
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

}  // namespace

FileReader::FileReader()
    : m_buffer(new char[kBufferSize]), m_digest(std::make_unique<Md5Digest>()) {}

FileReader::~FileReader() = default;

std::string FileReader::fingerprint(const std::string& path) {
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

std::string FileReader::fingerprintOpen(int fd, std::int64_t size) {
  Md5Digest& digest = *m_digest;
  char* const buffer = m_buffer.get();
  digest.begin();
  if (size < kSampleThreshold) {
    // The whole file, to its end as it is now (the mapped digest reads to the end too). One
    // read asks for more than the size taken at the open; a short read at or past that size is
    // the end, so a small file costs a single read.
    std::int64_t offset = 0;
    std::size_t got = 0;
    for (;;) {
      const ssize_t n = ::pread(fd, buffer + got, kBufferSize - got,
                                static_cast<off_t>(offset) + static_cast<off_t>(got));
      if (n < 0) {
        if (errno == EINTR)
          continue;
        return {};
      }
      if (n == 0)
        break;
      got += static_cast<std::size_t>(n);
      if (got == kBufferSize) {
        digest.addText({buffer, got});
        offset += static_cast<std::int64_t>(got);
        got = 0;
        continue;
      }
      if (offset + static_cast<std::int64_t>(got) >= size)
        break;
    }
    digest.addText({buffer, got});
  } else {
    const ssize_t head = files::readAt(fd, buffer, kSampleBytes, 0);
    if (head < 0)
      return {};
    const ssize_t tail =
        files::readAt(fd, buffer + head, kSampleBytes, static_cast<off_t>(size) - kSampleBytes);
    if (tail < 0)
      return {};
    digest.addText({buffer, static_cast<std::size_t>(head + tail)});
  }
  digest.finish();
  return digest.resultText();
}

std::string fingerprintByReading(const std::string& path) {
  FileReader reader;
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
  FileReader reader;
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
