// The result hint's thumbnail, timed as the user sees it: the pointer rests on the result list
// with its tip showing, a 24-megapixel photograph is selected, and the clock runs until its
// picture shows in the tip. Once for photographs not yet in the cache (each a file of its own),
// once for the same ones from the cache. The peer is the plain way: decoding the whole picture
// with the toolkit and scaling it down. Each goal is printed with its figure and MET or NOT MET,
// and a miss makes the exit status 1.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QHelpEvent>
#include <QImage>
#include <QLabel>
#include <QSet>
#include <QTimer>

#include "app/features.h"
#include "app/hover_hint.h"
#include "app/main_window.h"
#include "bench/support/goals.h"
#include "bench/support/silent_dialogs.h"
#include "library/table_store.h"
#include "tagging/qt/result_list_view.h"
#include "tagging/qt/tag_search.h"
#include "tests/support/temp_dir.h"
#include "text/gbk.h"
#include "thumbnails/qt/thumbnail_loader.h"
#include "ui/dialogs.h"

namespace mirovane {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 7;
constexpr double kUncachedGoalMs = 100;
constexpr double kCachedGoalMs = 10;

using bench::SilentDialogs;

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A 6000 x 4000 picture with what photographs have: smooth light, edges, fine texture in part
// of it, and sensor noise, saved as a camera would (quality 92).
QByteArray photograph() {
  QImage image(6000, 4000, QImage::Format_RGB32);
  std::mt19937 random(24);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const int n = noise(random);
      double r = 128 + 60 * std::sin(x / 300.0) + 40 * std::sin((x + y) / 97.0);
      double g = 120 + 50 * std::cos(y / 250.0) + 30 * std::sin(x / 53.0 + y / 71.0);
      double b = 100 + 70 * std::sin((x - y) / 400.0);
      if (y > 2600) {  // foliage: detail at every scale
        const double leaf = 35 * std::sin(x / 3.1) * std::cos(y / 2.7) + 20 * std::sin(x / 7.3);
        r += leaf;
        g += leaf * 1.3;
      }
      if ((x / 800 + y / 800) % 3 == 0)  // hard edges of things
        b += 50;
      auto channel = [n](double v) { return std::clamp(static_cast<int>(v) + n, 0, 255); };
      line[x] = qRgb(channel(r), channel(g), channel(b));
    }
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 92);
  return bytes;
}

bool writeBytes(const std::string& path, const QByteArray& bytes) {
  QFile file(QString::fromStdString(path));
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}  // namespace
}  // namespace mirovane

int main(int argc, char** argv) {
  using namespace mirovane;
  testing::TempDir temp;
  const std::string dir = argc > 1 ? argv[1] : temp.path();
  fs::create_directories(dir + "/home");
  // Never the real cache.
  ::setenv("HOME", (dir + "/home").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
  fs::remove_all(dir + "/cache");

  QApplication app(argc, argv);
  const QByteArray jpeg = photograph();
  std::printf("photograph: 6000 x 4000 JPEG, %.1f MB\n", jpeg.size() / 1e6);
  std::vector<std::string> photos;
  for (int i = 0; i < kRuns; ++i) {
    photos.push_back(dir + "/photo-" + std::to_string(i) + ".jpg");
    if (!writeBytes(photos.back(), jpeg))
      return 2;
  }
  const std::string note = dir + "/note.txt";
  if (!writeBytes(note, "not a picture"))
    return 2;

  std::unique_ptr<TableStore> store = makeSqliteTableStore();
  SilentDialogs dialogs;
  fs::create_directories(dir + "/program");
  MainWindow window(*store, dialogs, dir + "/program");
  Features features(window, QString::fromStdString(dir));
  window.show();
  QApplication::processEvents();
  tagging::ResultListView* results = window.searchResults();
  tagging::appendResult(results, note);
  for (const std::string& photo : photos)
    tagging::appendResult(results, photo);  // ASCII paths: GBK as they are
  HoverHints& hints = features.hoverHints();

  QSet<QString> finished;
  QObject::connect(&features.thumbnails(), &thumbnails::ThumbnailLoader::finished,
                   [&finished](const QString& key) { finished.insert(key); });
  auto pictureShown = [&hints] {
    return hints.tipWindow() != nullptr && hints.tipWindow()->isVisible() &&
           hints.tipPicture() != nullptr && hints.tipPicture()->isVisible();
  };
  // From the note's tip (pointer resting on the list) to the photograph's picture in it.
  auto timeRow = [&](int row) {
    results->setCurrentRow(0);
    QApplication::processEvents();
    const QPoint at(40, 10);
    QHelpEvent help(QEvent::ToolTip, at, results->viewport()->mapToGlobal(at));
    QApplication::sendEvent(results->viewport(), &help);
    finished.clear();
    const auto start = Clock::now();
    results->setCurrentRow(row);
    // The thread sleeps until an event comes, as the program's event loop does; the timer
    // ends a wait for a picture that never comes.
    QTimer guard;
    guard.start(100);
    while (!pictureShown() && msSince(start) < 5000)
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double ms = msSince(start);
    const bool shown = pictureShown();
    // Untimed: the thumbnail is written to the cache after it shows; the next step waits for it.
    while (!finished.contains(results->text(row)) && msSince(start) < 5000)
      QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return shown ? ms : 1e9;
  };

  std::vector<double> uncached, cached;
  for (int i = 0; i < kRuns; ++i)
    uncached.push_back(timeRow(i + 1));
  for (int i = 0; i < kRuns; ++i)
    cached.push_back(timeRow(i + 1));

  // The peer: the whole picture decoded, then scaled to the same size.
  std::vector<double> whole;
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    const QImage full(QString::fromStdString(photos[0]));
    const QImage scaled = full.scaled(256, 256, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    whole.push_back(scaled.isNull() ? 1e9 : msSince(start));
  }

  auto list = [](const char* what, const std::vector<double>& values) {
    std::printf("%s:", what);
    for (double v : values)
      std::printf(" %.1f", v);
    std::printf(" ms\n");
  };
  list("not in the cache", uncached);
  list("from the cache", cached);
  list("peer, whole picture decoded and scaled", whole);

  bench::Goals goals;
  goals.atMost("hint picture, 24 MP JPEG not in cache (median)", median(uncached), "ms",
               kUncachedGoalMs);
  goals.atMost("hint picture, 24 MP JPEG from cache (median)", median(cached), "ms", kCachedGoalMs);
  goals.holds("not in cache faster than the whole-picture peer", median(uncached) < median(whole));
  goals.holds("thumbnails stored in the cache",
              fs::exists(dir + "/cache/thumbnails/large") &&
                  std::distance(fs::directory_iterator(dir + "/cache/thumbnails/large"),
                                fs::directory_iterator{}) == kRuns);
  return goals.finish();
}
