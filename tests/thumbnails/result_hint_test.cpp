// The result hint with its thumbnail in the wired window: the path shows at once, the picture
// above it when ready; hostile files and late pictures leave the path alone. And the loader's
// own rules: the newest request only, the deadline, closing while a picture is made.
#include <sys/stat.h>

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <QHelpEvent>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include "app/hover_hint.h"
#include "tagging/qt/result_list_view.h"
#include "tagging/qt/tag_search.h"
#include "tests/app/window_fixture.h"
#include "tests/support/gbk.h"
#include "tests/support/qt_print.h"
#include "tests/thumbnails/thumbnail_test_support.h"
#include "thumbnails/qt/thumbnail_loader.h"

namespace mirovane::thumbnails {
namespace {

using namespace testing;
using mirovane::testing::gbk;

const QColor kRed(220, 20, 20);

class ResultHint : public mirovane::testing::WindowTest {
 protected:
  void SetUp() override {
    // Before the window: its loader takes the cache from the environment.
    root = useCacheIn(dir);
    showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    results = window->searchResults();
  }
  HoverHints& hints() { return features->hoverHints(); }
  ThumbnailLoader& loader() { return features->thumbnails(); }

  // Lists a file by its UTF-8 path, as a search would.
  void list(const std::string& path) { tagging::appendResult(results, gbk(path)); }
  // Selects a row and waits until its picture has been looked for.
  void chooseAndWait(int row) {
    QSignalSpy finished(&loader(), &ThumbnailLoader::finished);
    results->setCurrentRow(row);
    ASSERT_TRUE(finished.wait(10000)) << row;
  }
  // The pointer rests on the list: the toolkit asks for the tip.
  void rest() {
    const QPoint at(40, 10);
    QHelpEvent help(QEvent::ToolTip, at, results->viewport()->mapToGlobal(at));
    QApplication::sendEvent(results->viewport(), &help);
  }
  QLabel* tip() {
    QLabel* shown = hints().tipWindow();
    return shown != nullptr && shown->isVisible() ? shown : nullptr;
  }
  bool pictureShown() {
    return tip() != nullptr && hints().tipPicture() != nullptr && hints().tipPicture()->isVisible();
  }

  std::string root;
  tagging::ResultListView* results = nullptr;
};

TEST_F(ResultHint, ThePathShowsAtOnceAndThePictureAboveItWhenReady) {
  ASSERT_TRUE(mirovane::testing::writeFile(dir.file("note.txt"), "text"));
  const std::string photo = dir.file("照片.jpg");
  ASSERT_TRUE(writePicture(photo, QSize(1200, 800), kRed, "JPEG"));
  list(dir.file("note.txt"));
  list(photo);

  chooseAndWait(0);
  rest();
  ASSERT_NE(tip(), nullptr);
  EXPECT_FALSE(pictureShown());
  const int textOnlyHeight = tip()->height();

  QSignalSpy finished(&loader(), &ThumbnailLoader::finished);
  results->setCurrentRow(1);
  // At once, before the picture can have come: the new path, no picture.
  EXPECT_EQ(tip()->text(), QString::fromStdString(photo));
  EXPECT_FALSE(pictureShown());
  ASSERT_TRUE(finished.wait(10000));
  EXPECT_EQ(finished.first().at(1).value<Outcome>(), Outcome::Made);

  ASSERT_TRUE(pictureShown());
  QLabel* picture = hints().tipPicture();
  const QSize fitted = QSize(1200, 800).scaled(256, 256, Qt::KeepAspectRatio);
  EXPECT_EQ(picture->pixmap().size(), fitted);
  EXPECT_EQ(picture->size(), fitted);
  EXPECT_TRUE(centreIs(picture->pixmap().toImage(), kRed));
  // Above the path, inside the tip, which has grown to hold both.
  EXPECT_EQ(tip()->text(), QString::fromStdString(photo));
  EXPECT_LE(picture->geometry().bottom(), tip()->contentsRect().top());
  EXPECT_TRUE(tip()->rect().contains(picture->geometry()));
  EXPECT_GE(tip()->height(), textOnlyHeight + fitted.height());
  // Stored for the next time (and for the desktop).
  EXPECT_FALSE(storedFor(root, SizeFolder::Large, photo).isNull());

  // Back to the text file: the picture goes at once, the tip shrinks to the text.
  results->setCurrentRow(0);
  EXPECT_FALSE(pictureShown());
  EXPECT_EQ(tip()->height(), textOnlyHeight);
}

TEST_F(ResultHint, HostileFilesLeaveThePathAndShowNoPicture) {
  const std::string photo = dir.file("photo.jpg");
  ASSERT_TRUE(writePicture(photo, QSize(640, 480), kRed, "JPEG"));
  const std::string bytes = mirovane::testing::readFile(photo);
  const std::string truncated = dir.file("truncated.jpg");
  ASSERT_TRUE(mirovane::testing::writeFile(truncated, bytes.substr(0, bytes.size() / 3)));
  const std::string huge = dir.file("huge.png");
  ASSERT_TRUE(writePngHeaderOnly(huge, 20000, 20000));
  const std::string pipe = dir.file("pipe.jpg");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string lie = dir.file("lie.jpg");
  ASSERT_TRUE(mirovane::testing::writeFile(lie, "<html>not a picture</html>"));
  for (const std::string& path : {photo, truncated, huge, pipe, lie})
    list(path);

  chooseAndWait(0);
  rest();
  ASSERT_TRUE(pictureShown());
  for (int row = 1; row <= 4; ++row) {
    const QString path = results->text(row);
    QSignalSpy finished(&loader(), &ThumbnailLoader::finished);
    results->setCurrentRow(row);
    EXPECT_FALSE(pictureShown()) << row;
    ASSERT_TRUE(finished.wait(10000)) << row;
    EXPECT_EQ(finished.first().at(1).value<Outcome>(), Outcome::Failed) << row;
    QApplication::processEvents();
    ASSERT_NE(tip(), nullptr) << row;
    EXPECT_EQ(tip()->text(), path);
    EXPECT_FALSE(pictureShown()) << row;
    EXPECT_TRUE(QFile::exists(QString::fromStdString(failFolder(root) + "/" +
                                                     thumbnailName(fileUri(path.toStdString())))))
        << row;
  }
}

TEST_F(ResultHint, APictureForAHintAlreadyReplacedIsDropped) {
  ASSERT_TRUE(mirovane::testing::writeFile(dir.file("note.txt"), "text"));
  ASSERT_TRUE(writePicture(dir.file("big.jpg"), QSize(3000, 2000), kRed, "JPEG"));
  list(dir.file("note.txt"));
  list(dir.file("big.jpg"));
  chooseAndWait(0);
  rest();

  QSignalSpy finished(&loader(), &ThumbnailLoader::finished);
  results->setCurrentRow(1);
  results->setCurrentRow(0);  // before the picture can have come
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        for (const QList<QVariant>& call : finished) {
          if (call.at(0).toString() == results->text(0))
            return true;
        }
        return false;
      },
      10000));
  QTest::qWait(300);  // a picture of big.jpg still under way would come in this time
  for (const QList<QVariant>& call : finished)
    EXPECT_FALSE(call.at(0).toString() == results->text(1) && call.at(2).toBool());
  EXPECT_EQ(tip()->text(), results->text(0));
  EXPECT_FALSE(pictureShown());
}

class Loader : public ::testing::Test {
 protected:
  void SetUp() override { root = useCacheIn(dir); }
  mirovane::testing::TempDir dir;
  std::string root;
};

TEST_F(Loader, OnlyTheNewestRequestIsReportedAndOnlyInTime) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
    ASSERT_TRUE(writePicture(dir.file(name), QSize(2000, 1500), kRed, "JPEG"));
  ThumbnailLoader loader(LoaderOptions{root, std::chrono::milliseconds(2000), {}});
  QSignalSpy ready(&loader, &ThumbnailLoader::ready);
  QSignalSpy finished(&loader, &ThumbnailLoader::finished);
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
    loader.request(QString::fromLatin1(name), dir.file(name));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !ready.isEmpty(); }, 10000));
  QTest::qWait(200);
  ASSERT_EQ(ready.size(), 1);
  EXPECT_EQ(ready.first().at(0).toString(), QStringLiteral("c.jpg"));
  for (const QList<QVariant>& call : finished)
    EXPECT_EQ(call.at(2).toBool(), call.at(0).toString() == QStringLiteral("c.jpg"));

  // Nothing is in time with no time at all; the picture is still stored for the next request.
  ThumbnailLoader hurried(LoaderOptions{root, std::chrono::milliseconds(0), {}});
  QSignalSpy hurriedReady(&hurried, &ThumbnailLoader::ready);
  QSignalSpy hurriedFinished(&hurried, &ThumbnailLoader::finished);
  ASSERT_TRUE(writePicture(dir.file("d.jpg"), QSize(800, 600), kRed, "JPEG"));
  hurried.request(QStringLiteral("d"), dir.file("d.jpg"));
  ASSERT_TRUE(hurriedFinished.wait(10000));
  EXPECT_FALSE(hurriedFinished.first().at(2).toBool());
  EXPECT_TRUE(hurriedReady.isEmpty());
  EXPECT_FALSE(storedFor(root, SizeFolder::Large, dir.file("d.jpg")).isNull());

  // A cancelled request reports nothing.
  loader.request(QStringLiteral("e"), dir.file("d.jpg"));
  loader.cancel();
  QTest::qWait(300);
  EXPECT_EQ(ready.size(), 1);
}

TEST_F(Loader, GoesAwayWhileAPictureIsBeingMade) {
  ASSERT_TRUE(writePicture(dir.file("big.jpg"), QSize(4000, 3000), kRed, "JPEG"));
  for (int i = 0; i < 5; ++i) {
    auto loader = std::make_unique<ThumbnailLoader>(LoaderOptions{root, {}, {}});
    loader->request(QStringLiteral("big"), dir.file("big.jpg"));
    QTest::qWait(i * 5);
    loader.reset();
    QApplication::processEvents();  // a report queued for the loader must go nowhere
  }
  SUCCEED();
}

}  // namespace
}  // namespace mirovane::thumbnails
