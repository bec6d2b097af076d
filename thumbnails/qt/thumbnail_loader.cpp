#include "thumbnails/qt/thumbnail_loader.h"

#include <atomic>
#include <mutex>

#include <QThreadPool>

#include "thumbnails/thumbnail_cache.h"

namespace mirovane::thumbnails {

namespace {

// One picture is wanted at a time; a second thread keeps a slow file from holding up the next.
constexpr int kThreads = 2;
// How long closing waits for a picture still being made.
constexpr int kCloseWaitMs = 500;

}  // namespace

// What the pool's work shares with the loader: where to report, while the loader lives, and
// the newest ticket, so superseded work ends before it begins.
struct ThumbnailLoader::Channel {
  std::mutex mutex;
  ThumbnailLoader* receiver = nullptr;  // null once the loader is going
  std::atomic<quint64> newest{0};
};

namespace {

LoaderOptions fromEnvironment() {
  LoaderOptions options;
  options.cacheRoot = cacheRoot();
  return options;
}

}  // namespace

ThumbnailLoader::ThumbnailLoader(QObject* parent) : ThumbnailLoader(fromEnvironment(), parent) {}

ThumbnailLoader::ThumbnailLoader(LoaderOptions options, QObject* parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_channel(std::make_shared<Channel>()),
      m_pool(new QThreadPool) {
  m_channel->receiver = this;
  m_pool->setMaxThreadCount(kThreads);
}

ThumbnailLoader::~ThumbnailLoader() {
  {
    std::lock_guard lock(m_channel->mutex);
    m_channel->receiver = nullptr;
  }
  m_channel->newest = 0;
  m_pool->clear();
  // A read stuck in the kernel cannot be ended from here: its pool is left to it (it reports
  // to no one) rather than keep the window from closing.
  if (m_pool->waitForDone(kCloseWaitMs))
    delete m_pool;
}

void ThumbnailLoader::request(const QString& key, const std::string& fsPath) {
  const quint64 ticket = ++m_newest;
  m_channel->newest = ticket;
  m_pool->clear();
  const auto asked = std::chrono::steady_clock::now();
  m_pool->start([channel = m_channel, ticket, key, fsPath, root = m_options.cacheRoot,
                 limits = m_options.limits, asked] {
    if (channel->newest.load() != ticket)
      return;
    const Thumbnail thumbnail = thumbnailOf(fsPath, root, limits);
    std::lock_guard lock(channel->mutex);
    if (ThumbnailLoader* receiver = channel->receiver) {
      // Queued to the loader's thread; dropped by the toolkit if the loader is gone by then.
      QMetaObject::invokeMethod(
          receiver,
          [receiver, ticket, key, thumbnail, asked] {
            receiver->deliver(ticket, key, thumbnail, asked);
          },
          Qt::QueuedConnection);
    }
  });
}

void ThumbnailLoader::cancel() {
  m_channel->newest = ++m_newest;
  m_pool->clear();
}

void ThumbnailLoader::deliver(quint64 ticket, const QString& key, const Thumbnail& thumbnail,
                              std::chrono::steady_clock::time_point asked) {
  const bool inTime = std::chrono::steady_clock::now() - asked <= m_options.deadline;
  const bool reported = ticket == m_newest && inTime && !thumbnail.image.isNull();
  if (reported)
    emit ready(key, thumbnail.image);
  emit finished(key, thumbnail.outcome, reported);
}

}  // namespace mirovane::thumbnails
