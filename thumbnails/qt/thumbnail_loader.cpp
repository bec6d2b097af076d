#include "thumbnails/qt/thumbnail_loader.h"

#include <atomic>
#include <functional>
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
    std::function<void()> storeInCache;
    const Thumbnail thumbnail = thumbnailOf(fsPath, root, limits, &storeInCache);
    // Queued to the loader's thread; dropped by the toolkit if the loader is gone by then.
    auto post = [&channel](auto call) {
      std::lock_guard lock(channel->mutex);
      if (ThumbnailLoader* receiver = channel->receiver)
        QMetaObject::invokeMethod(
            receiver, [receiver, call] { call(*receiver); }, Qt::QueuedConnection);
    };
    // The picture first, then the cache is written, then the request counts as finished.
    if (!thumbnail.image.isNull()) {
      post([ticket, key, image = thumbnail.image, asked](ThumbnailLoader& loader) {
        loader.show(ticket, key, image, asked);
      });
    }
    if (storeInCache)
      storeInCache();
    post([ticket, key, outcome = thumbnail.outcome](ThumbnailLoader& loader) {
      emit loader.finished(key, outcome, loader.m_shownTicket == ticket);
    });
  });
}

void ThumbnailLoader::cancel() {
  m_channel->newest = ++m_newest;
  m_pool->clear();
}

void ThumbnailLoader::show(quint64 ticket, const QString& key, const QImage& picture,
                           std::chrono::steady_clock::time_point asked) {
  if (ticket != m_newest || std::chrono::steady_clock::now() - asked > m_options.deadline)
    return;
  m_shownTicket = ticket;
  emit ready(key, picture);
}

}  // namespace mirovane::thumbnails
