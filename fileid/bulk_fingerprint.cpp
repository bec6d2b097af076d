#include "fileid/bulk_fingerprint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include "fileid/md5_digest.h"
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

std::vector<std::string> fingerprintFiles(std::span<const std::string> paths, unsigned threads,
                                          BulkProgress* progress) {
  std::vector<std::string> results(paths.size());
  if (paths.empty())
    return results;
  if (threads == 0)
    threads = std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<std::size_t>(threads, paths.size()));

  std::atomic<std::size_t> next{0};
  auto work = [&] {
    Reader reader;
    for (;;) {
      if (progress != nullptr && progress->cancel.load(std::memory_order_relaxed))
        return;
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= paths.size())
        return;
      results[i] = reader.fingerprint(paths[i]);
      if (progress != nullptr)
        progress->done.fetch_add(1, std::memory_order_release);
    }
  };
  std::vector<std::thread> workers;
  workers.reserve(threads - 1);
  for (unsigned t = 1; t < threads; ++t) {
    try {
      workers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads: the others take the rest
    }
  }
  work();
  for (std::thread& w : workers)
    w.join();
  return results;
}

}  // namespace mirovane::fileid
