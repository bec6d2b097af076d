// The window's start-up sequence over a real store: tables created or opened, the tag tree
// emptied and loaded in that order, the first summary, and one notice when a table failed.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QLabel>
#include <QTreeView>

#include "tags/qt/tag_tree.h"
#include "tests/app/window_fixture.h"

namespace mirovane {
namespace {

namespace fs = std::filesystem;
using testing::summaryText;
using testing::WindowTest;

TEST_F(WindowTest, FreshDirectoryGetsDataAndBothTables) {
  showWindow();
  EXPECT_TRUE(fs::is_directory(dir.file("data")));
  EXPECT_TRUE(fs::is_regular_file(dir.file("data/taglist.edb")));
  EXPECT_TRUE(fs::is_regular_file(dir.file("data/filetag.edb")));
  EXPECT_TRUE(window->startupProblems().empty());
  EXPECT_TRUE(dialogs.requests.empty());
  EXPECT_EQ(window->tagTreeWidget()->model()->rowCount(), 0);
  EXPECT_EQ(window->statusPart(1)->text(), summaryText(0, 0));
  EXPECT_EQ(store->currentTableName(), "filetag");
  EXPECT_TRUE(store->selectTable("taglist"));
}

TEST_F(WindowTest, StartupOpensThenEmptiesAndLoadsTheTreeThenSummarises) {
  testing::prepareTables(dir.path(), 3, 2);
  makeWindow();
  QAbstractItemModel* shown = window->tagTreeWidget()->model();
  ASSERT_TRUE(shown->insertRow(0));
  ASSERT_TRUE(shown->setData(shown->index(0, 0), QStringLiteral("残留")));
  int announced = 0;
  // Connected after the features: by now the tree has been emptied and loaded.
  QObject::connect(window.get(), &MainWindow::tablesOpened, [&] {
    ++announced;
    EXPECT_TRUE(store->selectTable("taglist"));
    EXPECT_EQ(store->recordCount(), 3);
    EXPECT_EQ(features->tagTree().itemCount(), 3);
    EXPECT_EQ(features->tagTree().textOf(0), "t0");
    EXPECT_EQ(window->statusPart(1)->text(), QStringLiteral("数据库内容"));
  });
  showWindow();
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(window->tagTreeWidget()->model()->rowCount(), 3);
  EXPECT_EQ(window->statusPart(1)->text(), summaryText(3, 2));

  // Start-up runs once, however often the window is shown.
  window->hide();
  window->show();
  window->start();
  EXPECT_EQ(announced, 1);
  EXPECT_EQ(window->tagTreeWidget()->model()->rowCount(), 3);
}

// Both notices' lines name a table file and say whether creating or opening it failed.
void expectNamesFile(const QString& notice, const std::string& path) {
  const QString p = QString::fromStdString(path);
  EXPECT_TRUE(notice.contains(QStringLiteral("无法创建数据表文件 ") + p + QStringLiteral("：")) ||
              notice.contains(QStringLiteral("无法打开数据表文件 ") + p + QStringLiteral("：")))
      << notice.toStdString();
}

TEST_F(WindowTest, UnwritableProgramDirectoryGivesOneNoticeAndStillStarts) {
  // A regular file where data/ should be: no one, root included, can create tables inside it.
  ASSERT_TRUE(testing::writeFile(dir.file("data"), "not a directory"));
  makeWindow();
  window->show();
  // The notice waits until the window is up.
  EXPECT_TRUE(dialogs.requests.empty());
  QApplication::processEvents();

  EXPECT_TRUE(window->isVisible());
  ASSERT_EQ(dialogs.notices().size(), 1);
  const QString notice = dialogs.notices().first();
  expectNamesFile(notice, tagTablePath(dir.path()));
  expectNamesFile(notice, fileTagTablePath(dir.path()));
  EXPECT_EQ(notice.count(QLatin1Char('\n')), 1) << notice.toStdString();
  EXPECT_EQ(window->statusPart(1)->text(), summaryText(0, 0));
  EXPECT_EQ(testing::readFile(dir.file("data")), "not a directory");
}

TEST_F(WindowTest, DamagedTagTableIsNamedAndLeftAloneWhileTheOtherOpens) {
  testing::prepareTables(dir.path(), 0, 2);
  const std::string garbage(4096, '\x5a');
  ASSERT_TRUE(testing::writeFile(tagTablePath(dir.path()), garbage));
  showWindow();

  ASSERT_EQ(dialogs.notices().size(), 1);
  const QString notice = dialogs.notices().first();
  EXPECT_TRUE(notice.startsWith(QStringLiteral("无法打开数据表文件 ") +
                                QString::fromStdString(tagTablePath(dir.path())) +
                                QStringLiteral("：")))
      << notice.toStdString();
  EXPECT_FALSE(notice.contains(QStringLiteral("filetag")));
  EXPECT_EQ(testing::readFile(tagTablePath(dir.path())), garbage);
  // The tag count is that of the missing table (0), not of whichever table was current.
  EXPECT_EQ(window->statusPart(1)->text(), summaryText(0, 2));
}

}  // namespace
}  // namespace mirovane
