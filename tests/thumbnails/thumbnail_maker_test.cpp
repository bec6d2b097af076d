// Thumbnails of single files: made and stored with the cache's keys and modes, taken from a
// cache another program wrote, made again when stale, and hostile files refused with a fail
// record, each without a crash or a hang.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QFile>
#include <QImage>

#include "tests/support/temp_dir.h"
#include "tests/thumbnails/thumbnail_test_support.h"
#include "thumbnails/qt/thumbnail_maker.h"
#include "thumbnails/thumbnail_cache.h"

namespace mirovane::thumbnails {
namespace {

namespace fs = std::filesystem;
using namespace testing;

const QColor kRed(220, 20, 20);
const QColor kBlue(20, 20, 220);
const QColor kGreen(20, 200, 20);

std::vector<std::string> filesUnder(const std::string& folder) {
  std::vector<std::string> names;
  if (!fs::exists(folder))
    return names;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_directory())
      names.push_back(fs::relative(entry.path(), folder).string());
  }
  return names;
}

class ThumbnailMaker : public ::testing::Test {
 protected:
  void SetUp() override { root = useCacheIn(dir); }
  std::string failRecordOf(const std::string& path) const {
    return failFolder(root) + "/" + thumbnailName(fileUri(path));
  }
  mirovane::testing::TempDir dir;
  std::string root;
};

TEST_F(ThumbnailMaker, MakesAndStoresWithTheStandardsKeysAndModes) {
  const std::string path = dir.file("照片 1.jpg");
  ASSERT_TRUE(writePicture(path, QSize(1200, 800), kRed, "JPEG"));

  const Thumbnail made = thumbnailOf(path, root);
  ASSERT_EQ(made.outcome, Outcome::Made);
  EXPECT_EQ(made.image.width(), 256);
  EXPECT_NEAR(made.image.height(), 171, 1);
  EXPECT_TRUE(centreIs(made.image, kRed));

  const SourceState state = stateOf(path);
  for (SizeFolder folder : {SizeFolder::Large, SizeFolder::Normal}) {
    const QImage stored = storedFor(root, folder, path);
    ASSERT_FALSE(stored.isNull()) << nameOf(folder);
    EXPECT_EQ(std::max(stored.width(), stored.height()), edgeOf(folder));
    EXPECT_TRUE(stored.hasAlphaChannel());
    EXPECT_TRUE(centreIs(stored, kRed));
    EXPECT_EQ(stored.text("Thumb::URI").toStdString(), fileUri(path));
    EXPECT_EQ(stored.text("Thumb::MTime").toStdString(), std::to_string(state.mtimeSeconds));
    EXPECT_EQ(stored.text("Thumb::Size").toStdString(), std::to_string(state.size));
    EXPECT_TRUE(stored.text("Software").startsWith("Mirovane "));
    EXPECT_EQ(stored.text("Thumb::Image::Width"), "1200");
    EXPECT_EQ(modeOf(thumbnailPath(root, folder, fileUri(path))), 0600u);
    EXPECT_EQ(modeOf(root + "/" + nameOf(folder)), 0700u);
  }
  EXPECT_EQ(modeOf(root), 0700u);
  // Nothing else: no temporary files, no fail record.
  EXPECT_EQ(filesUnder(root).size(), 2u);

  // The second time it comes from the cache.
  const Thumbnail again = thumbnailOf(path, root);
  EXPECT_EQ(again.outcome, Outcome::FromCache);
  EXPECT_EQ(again.image.size(), made.image.size());
  EXPECT_TRUE(centreIs(again.image, kRed));
}

TEST_F(ThumbnailMaker, EveryFormatTheToolkitReadsAndTheContentNotTheNameDecides) {
  const struct {
    const char* name;
    const char* format;
    QSize size;
  } cases[] = {
      {"a.png", "PNG", QSize(300, 600)},
      {"a.bmp", "BMP", QSize(40, 30)},
      {"a.ico", "ICO", QSize(64, 48)},
      {"a.ppm", "PPM", QSize(640, 480)},
      {"png-named.txt", "PNG", QSize(512, 256)},  // a picture whatever its name
      {"jpeg-named.png", "JPEG", QSize(1000, 1000)},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    ASSERT_TRUE(writePicture(path, c.size, kBlue, c.format)) << c.name;
    const Thumbnail made = thumbnailOf(path, root);
    ASSERT_EQ(made.outcome, Outcome::Made) << c.name;
    const QSize expected = c.size.width() > 256 || c.size.height() > 256
                               ? c.size.scaled(256, 256, Qt::KeepAspectRatio)
                               : c.size;
    EXPECT_EQ(made.image.size(), expected) << c.name;
    EXPECT_TRUE(centreIs(made.image, kBlue)) << c.name;
    EXPECT_FALSE(storedFor(root, SizeFolder::Large, path).isNull()) << c.name;
  }
}

TEST_F(ThumbnailMaker, ReusesWhatAnotherProgramStored) {
  // A red photo whose desktop thumbnail is blue: the blue one shows, nothing is made.
  const std::string photo = dir.file("photo.jpg");
  ASSERT_TRUE(writePicture(photo, QSize(2000, 1000), kRed, "JPEG"));
  const SourceState state = stateOf(photo);
  QImage blue(128, 64, QImage::Format_RGB32);
  blue.fill(kBlue);
  ASSERT_TRUE(writeForeignThumbnail(thumbnailPath(root, SizeFolder::Normal, fileUri(photo)), blue,
                                    fileUri(photo), std::to_string(state.mtimeSeconds),
                                    std::nullopt));
  Thumbnail shown = thumbnailOf(photo, root);
  EXPECT_EQ(shown.outcome, Outcome::FromCache);
  EXPECT_TRUE(centreIs(shown.image, kBlue));
  EXPECT_TRUE(storedFor(root, SizeFolder::Large, photo).isNull());

  // A file that is no picture at all (a video, say) shows the desktop's thumbnail of it; an
  // x-large one is brought down to the hint's size.
  const std::string video = dir.file("clip.mp4");
  ASSERT_TRUE(mirovane::testing::writeFile(video, std::string(5000, '\x17')));
  QImage green(512, 288, QImage::Format_RGB32);
  green.fill(kGreen);
  const SourceState videoState = stateOf(video);
  ASSERT_TRUE(writeForeignThumbnail(thumbnailPath(root, SizeFolder::XLarge, fileUri(video)), green,
                                    fileUri(video), std::to_string(videoState.mtimeSeconds),
                                    std::to_string(videoState.size)));
  shown = thumbnailOf(video, root);
  EXPECT_EQ(shown.outcome, Outcome::FromCache);
  EXPECT_EQ(shown.image.size(), QSize(256, 144));
  EXPECT_TRUE(centreIs(shown.image, kGreen));

  // Without one it is simply no picture: nothing recorded.
  const std::string other = dir.file("other.mp4");
  ASSERT_TRUE(mirovane::testing::writeFile(other, std::string(5000, '\x17')));
  EXPECT_EQ(thumbnailOf(other, root).outcome, Outcome::NotImage);
  EXPECT_FALSE(fs::exists(failRecordOf(other)));
}

TEST_F(ThumbnailMaker, AStaleThumbnailIsMadeAgainAndReplaced) {
  const std::string photo = dir.file("photo.jpg");
  ASSERT_TRUE(writePicture(photo, QSize(800, 800), kRed, "JPEG"));
  const SourceState state = stateOf(photo);
  const std::string mtime = std::to_string(state.mtimeSeconds);
  const std::string size = std::to_string(state.size);
  const struct {
    const char* why;
    std::optional<std::string> mtime, size;
  } cases[] = {
      {"older MTime", std::to_string(state.mtimeSeconds - 1), size},
      {"other Size", mtime, std::to_string(state.size + 1)},
      {"no MTime", std::nullopt, size},
  };
  QImage blue(256, 256, QImage::Format_RGB32);
  blue.fill(kBlue);
  const std::string large = thumbnailPath(root, SizeFolder::Large, fileUri(photo));
  for (const auto& c : cases) {
    fs::remove_all(root);  // only the stale one the desktop wrote
    ASSERT_TRUE(writeForeignThumbnail(large, blue, fileUri(photo), c.mtime, c.size)) << c.why;
    const Thumbnail shown = thumbnailOf(photo, root);
    EXPECT_EQ(shown.outcome, Outcome::Made) << c.why;
    EXPECT_TRUE(centreIs(shown.image, kRed)) << c.why;
    const QImage stored = storedFor(root, SizeFolder::Large, photo);
    EXPECT_TRUE(centreIs(stored, kRed)) << c.why;
    EXPECT_EQ(stored.text("Thumb::MTime").toStdString(), mtime) << c.why;
  }

  // The file changes (a new time): made again once, then reused.
  ASSERT_TRUE(shiftMTime(photo, 100));
  EXPECT_EQ(thumbnailOf(photo, root).outcome, Outcome::Made);
  EXPECT_EQ(thumbnailOf(photo, root).outcome, Outcome::FromCache);
}

TEST_F(ThumbnailMaker, HostileFilesFailOnceAndAreRecordedSoNotRetried) {
  // A real JPEG cut in half.
  const std::string whole = dir.file("whole.jpg");
  ASSERT_TRUE(writePicture(whole, QSize(1600, 1200), kGreen, "JPEG"));
  const std::string bytes = mirovane::testing::readFile(whole);
  ASSERT_TRUE(
      mirovane::testing::writeFile(dir.file("truncated.jpg"), bytes.substr(0, bytes.size() / 2)));
  // 20,000 x 20,000 by its header: 1.6 GB to decode.
  ASSERT_TRUE(writePngHeaderOnly(dir.file("huge.png"), 20000, 20000));
  // Not what the name says.
  ASSERT_TRUE(mirovane::testing::writeFile(dir.file("notes.jpg"), "just some text\n"));
  ASSERT_TRUE(mirovane::testing::writeFile(dir.file("empty.png"), ""));
  // A FIFO: opening it to read would wait for a writer for ever.
  ASSERT_EQ(::mkfifo(dir.file("pipe.jpg").c_str(), 0600), 0);
  ASSERT_EQ(::symlink(dir.file("pipe.jpg").c_str(), dir.file("link-to-pipe.png").c_str()), 0);
  // A JPEG that claims 60,000 x 60,000: too many pixels even at an eighth.
  std::string forged = bytes;
  const std::size_t frame = forged.find("\xFF\xC0");
  ASSERT_NE(frame, std::string::npos);
  forged.replace(frame + 5, 4, "\xEA\x60\xEA\x60");
  ASSERT_TRUE(mirovane::testing::writeFile(dir.file("forged.jpg"), forged));

  for (const char* name : {"truncated.jpg", "huge.png", "notes.jpg", "empty.png", "pipe.jpg",
                           "link-to-pipe.png", "forged.jpg"}) {
    const std::string path = dir.file(name);
    const Thumbnail first = thumbnailOf(path, root);
    EXPECT_EQ(first.outcome, Outcome::Failed) << name;
    EXPECT_TRUE(first.image.isNull()) << name;
    const QImage record(QString::fromStdString(failRecordOf(path)), "PNG");
    ASSERT_FALSE(record.isNull()) << name;
    EXPECT_EQ(record.text("Thumb::URI").toStdString(), fileUri(path)) << name;
    EXPECT_EQ(record.text("Thumb::MTime").toStdString(), std::to_string(stateOf(path).mtimeSeconds))
        << name;
    EXPECT_EQ(modeOf(failRecordOf(path)), 0600u) << name;
    EXPECT_TRUE(storedFor(root, SizeFolder::Large, path).isNull()) << name;
    EXPECT_EQ(thumbnailOf(path, root).outcome, Outcome::Failed) << name;
  }
  EXPECT_EQ(modeOf(failFolder(root)), 0700u);

  // A link to a picture is a picture, stored under the link's own name.
  ASSERT_EQ(::symlink(whole.c_str(), dir.file("link.jpg").c_str()), 0);
  EXPECT_EQ(thumbnailOf(dir.file("link.jpg"), root).outcome, Outcome::Made);
  EXPECT_FALSE(storedFor(root, SizeFolder::Large, dir.file("link.jpg")).isNull());
}

TEST_F(ThumbnailMaker, AFailRecordHoldsUntilTheFileChanges) {
  // Recorded as failed by an earlier run (the file has since been mended, same time and size).
  const std::string photo = dir.file("mended.jpg");
  ASSERT_TRUE(writePicture(photo, QSize(300, 300), kRed, "JPEG"));
  const SourceState state = stateOf(photo);
  QImage mark(1, 1, QImage::Format_ARGB32);
  mark.fill(Qt::transparent);
  ASSERT_TRUE(writeForeignThumbnail(failRecordOf(photo), mark, fileUri(photo),
                                    std::to_string(state.mtimeSeconds),
                                    std::to_string(state.size)));
  EXPECT_EQ(thumbnailOf(photo, root).outcome, Outcome::Failed);
  EXPECT_TRUE(storedFor(root, SizeFolder::Large, photo).isNull());
  ASSERT_TRUE(shiftMTime(photo, 5));
  EXPECT_EQ(thumbnailOf(photo, root).outcome, Outcome::Made);
}

TEST_F(ThumbnailMaker, WhatCannotBeReadLeavesTheCacheAlone) {
  ASSERT_TRUE(fs::create_directory(dir.file("folder.jpg")));
  ASSERT_TRUE(writePicture(dir.file("locked.jpg"), QSize(50, 50), kRed, "JPEG"));
  for (const std::string& path :
       {dir.file("missing.jpg"), dir.file("folder.jpg"), std::string("relative/a.jpg")}) {
    EXPECT_EQ(thumbnailOf(path, root).outcome, Outcome::NotAvailable) << path;
  }
  EXPECT_TRUE(filesUnder(root).empty());

  // Without a cache a picture is made and nothing is written anywhere.
  const Thumbnail made = thumbnailOf(dir.file("locked.jpg"), std::nullopt);
  EXPECT_EQ(made.outcome, Outcome::Made);
  EXPECT_EQ(made.image.size(), QSize(50, 50));
  EXPECT_TRUE(centreIs(made.image, kRed));  // its own pixels, not the decoder's freed ones
  EXPECT_FALSE(fs::exists(root));

  // The cache's own files are never made into thumbnails.
  ASSERT_EQ(thumbnailOf(dir.file("locked.jpg"), root).outcome, Outcome::Made);
  const std::string stored =
      thumbnailPath(root, SizeFolder::Large, fileUri(dir.file("locked.jpg")));
  const std::size_t before = filesUnder(root).size();
  EXPECT_EQ(thumbnailOf(stored, root).outcome, Outcome::Made);
  EXPECT_EQ(filesUnder(root).size(), before);
}

}  // namespace
}  // namespace mirovane::thumbnails
