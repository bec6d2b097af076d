// Thumbnails for a hint that shows one file at a time: each request supersedes the ones before,
// the work runs on a private pool off the user-interface thread, and only the newest request's
// picture is reported, and only within a deadline. Requests queued behind it are dropped
// before they start. Created, used and destroyed on one thread (the user-interface thread);
// the pool threads touch only their own request's data.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <QImage>
#include <QObject>
#include <QString>

#include "thumbnails/qt/thumbnail_maker.h"

class QThreadPool;

namespace mirovane::thumbnails {

struct LoaderOptions {
  // The shared cache; none means pictures are made each time and nothing is stored.
  std::optional<std::string> cacheRoot;
  // A picture that is ready later than this after its request is not reported (it is still
  // stored in the cache for the next time).
  std::chrono::milliseconds deadline{2000};
  Limits limits;
};

class ThumbnailLoader final : public QObject {
  Q_OBJECT
 public:
  // The cache is the one the environment names (XDG_CACHE_HOME, else HOME).
  explicit ThumbnailLoader(QObject* parent = nullptr);
  explicit ThumbnailLoader(LoaderOptions options, QObject* parent = nullptr);
  // Drops queued requests and waits briefly for running ones; one stuck in a read of a hung
  // disk is left to finish on its own rather than hold up closing.
  ~ThumbnailLoader() override;

  // Asks for the picture of the file at fsPath (bytes as on disk), reported under key.
  void request(const QString& key, const std::string& fsPath);
  // Forgets the newest request: nothing more is reported until the next one.
  void cancel();

 signals:
  // The picture for the newest request, within the deadline. Never for a file without one.
  void ready(const QString& key, const QImage& picture);
  // Every request that ran, with its outcome and whether its picture was reported; after its
  // thumbnail has been written to the cache.
  void finished(const QString& key, mirovane::thumbnails::Outcome outcome, bool reported);

 private:
  struct Channel;
  // Reports the picture of a request if it is still the newest and in time.
  void show(quint64 ticket, const QString& key, const QImage& picture,
            std::chrono::steady_clock::time_point asked);

  LoaderOptions m_options;
  std::shared_ptr<Channel> m_channel;
  QThreadPool* m_pool;  // owned; see the destructor
  quint64 m_newest = 0;
  quint64 m_shownTicket = 0;  // the last request whose picture was reported
};

}  // namespace mirovane::thumbnails
