// The file pane over real widgets and real folders.
#include <algorithm>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <QComboBox>
#include <QFileSystemModel>
#include <QListWidget>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTreeView>

#include "tagging/qt/file_pane.h"
#include "tests/support/temp_dir.h"

namespace mirovane::tagging {
namespace {

using mirovane::testing::TempDir;
using mirovane::testing::writeFile;

class FilePaneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = QString::fromStdString(m_dir.path());
    std::filesystem::create_directory(m_dir.file("sub"));
    std::filesystem::create_directory(m_dir.file("sub/inner"));
    for (const char* name : {"b.txt", "A.txt", "c", ".hidden", "sub/x.txt", "报告.txt"})
      ASSERT_TRUE(writeFile(m_dir.file(name), name));
    std::filesystem::create_symlink(m_dir.file("c"), m_dir.file("link-to-c"));
    std::filesystem::create_symlink(m_dir.file("sub"), m_dir.file("link-to-sub"));
  }
  std::unique_ptr<FilePane> makePane(const QString& start) {
    auto pane = std::make_unique<FilePane>(&m_drives, &m_tree, &m_files, start);
    waitForListing(*pane);
    return pane;
  }
  void waitForListing(FilePane& pane) {
    for (int i = 0; i < 1000 && pane.isListing(); ++i)
      QTest::qWait(10);
    ASSERT_FALSE(pane.isListing());
  }
  QStringList listed() {
    QStringList out;
    for (int i = 0; i < m_files.count(); ++i)
      out << m_files.item(i)->text();
    return out;
  }

  TempDir m_dir;
  QString m_root;
  QComboBox m_drives;
  QTreeView m_tree;
  QListWidget m_files;
};

TEST_F(FilePaneTest, ListsRegularFilesSortedByNameWithoutDotFiles) {
  auto pane = makePane(m_root + "/sub/..");
  EXPECT_EQ(pane->directoryPath(), m_root);
  EXPECT_EQ(listed(),
            (QStringList{"A.txt", "b.txt", "c", "link-to-c", QStringLiteral("报告.txt")}));
  EXPECT_EQ(m_files.selectionMode(), QAbstractItemView::ExtendedSelection);
  EXPECT_EQ(m_drives.itemText(0), "/");
}

TEST_F(FilePaneTest, SelectedNamesComeInListOrder) {
  auto pane = makePane(m_root);
  EXPECT_TRUE(pane->selectedNames().isEmpty());
  m_files.item(3)->setSelected(true);
  m_files.item(0)->setSelected(true);
  EXPECT_EQ(pane->selectedNames(), (QStringList{"A.txt", "link-to-c"}));
}

TEST_F(FilePaneTest, EnterOnAFolderOpensIt) {
  auto pane = makePane(m_root);
  auto* model = qobject_cast<QFileSystemModel*>(m_tree.model());
  ASSERT_NE(model, nullptr);
  m_tree.setCurrentIndex(model->index(m_root + "/sub"));
  QTest::keyClick(&m_tree, Qt::Key_Return);
  waitForListing(*pane);
  EXPECT_EQ(pane->directoryPath(), m_root + "/sub");
  EXPECT_EQ(listed(), QStringList{"x.txt"});
  EXPECT_EQ(model->filePath(m_tree.currentIndex()), m_root + "/sub");
}

TEST_F(FilePaneTest, ChoosingADriveMovesTheTreeAndRefreshesTheFilesAtOnce) {
  auto pane = makePane(m_root);
  pane->chooseDrive(0);  // "/"
  waitForListing(*pane);
  EXPECT_EQ(pane->directoryPath(), "/");
  QStringList expected;
  for (const auto& e : std::filesystem::directory_iterator("/")) {
    const std::string name = e.path().filename().string();
    if (name[0] != '.' && e.is_regular_file())
      expected << QString::fromStdString(name);
  }
  std::sort(expected.begin(), expected.end(), [](const QString& a, const QString& b) {
    const int c = a.compare(b, Qt::CaseInsensitive);
    return c != 0 ? c < 0 : a < b;
  });
  EXPECT_EQ(listed(), expected);
}

TEST_F(FilePaneTest, LargeFolderIsListedCompletelyAndANewFolderWins) {
  std::filesystem::create_directory(m_dir.file("big"));
  for (int i = 0; i < 12000; ++i)
    ASSERT_TRUE(writeFile(m_dir.file("big/f" + std::to_string(100000 + i)), ""));
  FilePane pane(&m_drives, &m_tree, &m_files, m_root + "/big");
  QSignalSpy finished(&pane, &FilePane::listingFinished);
  ASSERT_TRUE(finished.wait(10000));
  EXPECT_EQ(m_files.count(), 12000);
  EXPECT_EQ(m_files.item(11999)->text(), "f111999");

  // Opening another folder while a big one is still listing leaves only the new one's files.
  pane.openDirectory(m_root + "/big");
  pane.openDirectory(m_root + "/sub");
  waitForListing(pane);
  QTest::qWait(50);  // any late chunk of the abandoned listing would land here
  EXPECT_EQ(listed(), QStringList{"x.txt"});
}

TEST_F(FilePaneTest, ADeepOpenFolderIsShownWholeAndStaysWhereTheUserScrolls) {
  const QString name = QStringLiteral("第六层的文件夹名称");
  const std::string deep = "sub/inner/二/三/" + name.toStdString();
  std::filesystem::create_directories(m_dir.file(deep));
  m_tree.resize(184, 504);  // the directory box's size in the window
  m_tree.show();
  auto pane = makePane(QString::fromStdString(m_dir.file(deep)));
  auto* model = qobject_cast<QFileSystemModel*>(m_tree.model());
  ASSERT_NE(model, nullptr);
  const QModelIndex open = model->index(pane->directoryPath());
  QWidget* viewport = m_tree.viewport();
  const int labelWidth = m_tree.fontMetrics().horizontalAdvance(name);
  // The model reads the folders on the way down in the background; wait until the open folder's
  // label has been brought into view.
  const auto labelInView = [&] {
    const QRect rect = m_tree.visualRect(open);
    return rect.left() >= 0 && rect.left() + labelWidth <= viewport->width() &&
           rect.width() >= labelWidth;  // shown whole, not cut to "第…"
  };
  EXPECT_TRUE(QTest::qWaitFor(labelInView, 5000))
      << m_tree.visualRect(open).x() << " " << m_tree.visualRect(open).width();
  QScrollBar* bar = m_tree.horizontalScrollBar();
  EXPECT_GT(bar->maximum(), 0);

  // Once the user has scrolled back to the left, a folder appearing in a listed folder leaves
  // the view where the user put it.
  bar->triggerAction(QAbstractSlider::SliderToMinimum);
  ASSERT_EQ(bar->value(), 0);
  QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
  std::filesystem::create_directory(m_dir.file("sub/inner/二/新来的"));
  // The model notices the new folder in the background and inserts its row.
  const auto newRowShown = [&] {
    for (const QList<QVariant>& args : inserted) {
      const auto parent = args.at(0).value<QModelIndex>();
      for (int row = args.at(1).toInt(); row <= args.at(2).toInt(); ++row) {
        if (model->index(row, 0, parent).data().toString() == QStringLiteral("新来的"))
          return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(QTest::qWaitFor(newRowShown, 10000));
  QCoreApplication::processEvents();  // what the insertion queued
  EXPECT_EQ(bar->value(), 0);
}

}  // namespace
}  // namespace mirovane::tagging
