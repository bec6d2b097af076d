// The whole program in its real window (offscreen): tags made from the tag menu, files tagged
// from the file pane, found again by a search, the result list commands, the maintenance buttons
// and a restart over the same data.
#include <gtest/gtest.h>
#include <QAction>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeView>

#include "app/features.h"
#include "app/main_window.h"
#include "library/startup.h"
#include "tagging/qt/file_pane.h"
#include "tagging/qt/result_list_view.h"
#include "tags/qt/tag_tree.h"
#include "tests/support/fake_dialogs.h"
#include "tests/support/qt_print.h"
#include "tests/support/temp_dir.h"

namespace mirovane {
namespace {

using testing::FakeDialogs;
using testing::TempDir;

class FlowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(files())));
    for (const char* name : {"甲.txt", "乙.txt", "丙.txt"}) {
      ASSERT_TRUE(testing::writeFile(files() + "/" + name, std::string("content of ") + name));
    }
  }

  std::string files() const { return dir.path() + "/files"; }
  std::string program() const { return dir.path(); }

  // Builds the window with every feature wired, shows it and waits for the file pane.
  void start() {
    store = makeSqliteTableStore();
    window = std::make_unique<MainWindow>(*store, dialogs, program());
    features = std::make_unique<Features>(*window, QString::fromStdString(files()));
    window->show();
    // (QTRY_* cannot fail a GoogleTest case, so the waits are asserted on.)
    ASSERT_TRUE(QTest::qWaitFor([this] { return !features->filePane().isListing(); }));
    ASSERT_TRUE(QTest::qWaitFor([this] { return window->fileList()->count() == 3; }));
  }

  void stop() {
    features.reset();
    window->close();
    window.reset();
    store.reset();
  }

  void trigger(TagMenuEntry entry) { window->tagMenuAction(entry)->trigger(); }
  void trigger(ResultMenuEntry entry) { window->resultMenuAction(entry)->trigger(); }

  void selectFiles(const QStringList& names) {
    QListWidget* list = window->fileList();
    list->clearSelection();
    for (int i = 0; i < list->count(); ++i) {
      if (names.contains(list->item(i)->text()))
        list->item(i)->setSelected(true);
    }
  }

  TempDir dir;
  FakeDialogs dialogs;
  std::unique_ptr<TableStore> store;
  std::unique_ptr<MainWindow> window;
  std::unique_ptr<Features> features;
};

TEST_F(FlowTest, TagSearchForgetAndRestart) {
  ASSERT_NO_FATAL_FAILURE(start());
  TagTree& tree = features->tagTree();
  EXPECT_EQ(tree.itemCount(), 0);

  // Two top-level tags and a child of the first.
  trigger(TagMenuEntry::AddTopLevel);
  trigger(TagMenuEntry::AddTopLevel);
  tree.select(0);
  trigger(TagMenuEntry::AddChild);
  ASSERT_EQ(tree.itemCount(), 3);
  EXPECT_EQ(tree.parentOf(1), 0);
  EXPECT_EQ(tree.textOf(1), tree.textOf(0));

  // Tick the child, tag two files.
  tree.setTickState(1, 1);
  selectFiles({"甲.txt", "丙.txt"});
  dialogs.confirmAnswers = {true};
  QTest::mouseClick(window->addButton(), Qt::LeftButton);
  ASSERT_FALSE(dialogs.notices().isEmpty());
  EXPECT_EQ(dialogs.notices().last(), QStringLiteral("标签添加完毕"));
  const QString tagString = window->tagListEdit()->toPlainText();
  EXPECT_EQ(tagString, QStringLiteral("新标签+"));
  ASSERT_TRUE(store->selectTable(schema::kFileTagTable));
  EXPECT_EQ(store->recordCount(), 2);

  // Selecting one tagged file shows its tags; an untagged one shows nothing.
  selectFiles({"乙.txt"});
  EXPECT_EQ(window->tagListEdit()->toPlainText(), QString());
  selectFiles({"丙.txt"});
  EXPECT_EQ(window->tagListEdit()->toPlainText(), tagString);

  // The search finds both paths, in the order they were tagged (the file box's order).
  QTest::mouseClick(window->searchButton(), Qt::LeftButton);
  EXPECT_EQ(dialogs.notices().last(), QStringLiteral("搜索完毕！"));
  tagging::ResultListView* results = window->searchResults();
  ASSERT_EQ(results->count(), 2);
  EXPECT_EQ(results->text(0), QString::fromStdString(files()) + "/丙.txt");
  EXPECT_EQ(results->text(1), QString::fromStdString(files()) + "/甲.txt");

  // The summary counts the file records at its next refresh (no tag saved yet).
  window->refreshStatusSummary();
  EXPECT_EQ(
      window->statusPart(1)->text(),
      QStringLiteral("数据库信息摘要： 当前数据库中共有标签0个  |  共记录了2个文件的标签信息。"));

  // Forget the first result (丙).
  results->setTicked(0, true);
  dialogs.confirmAnswers = {true};
  trigger(ResultMenuEntry::ForgetTicked);
  ASSERT_EQ(results->count(), 1);
  ASSERT_TRUE(store->selectTable(schema::kFileTagTable));
  EXPECT_EQ(store->recordCount(), 1);

  // Deleting with nothing selected saves the tree as it stands.
  tree.select(-1);
  dialogs.confirmAnswers = {true};
  trigger(TagMenuEntry::Delete);
  ASSERT_TRUE(store->selectTable(schema::kTagTable));
  EXPECT_EQ(store->recordCount(), 3);

  // Export both tables.
  QTest::mouseClick(window->exportTagTableButton(), Qt::LeftButton);
  QTest::mouseClick(window->exportFileTableButton(), Qt::LeftButton);
  EXPECT_EQ(dialogs.notices().last(), QStringLiteral("数据库已写出，请查看相应TXT文件。"));
  const std::string exported = testing::readFile(program() + "/data/taglist.txt");
  EXPECT_EQ(exported.substr(exported.find("\r\n") + 2),
            "-1,0,\xd0\xc2\xb1\xea\xc7\xa9\r\n0,1,\xd0\xc2\xb1\xea\xc7\xa9\r\n"
            "-1,2,\xd0\xc2\xb1\xea\xc7\xa9\r\n");

  // A restart shows the saved tree, unticked, and the remaining file record.
  stop();
  ASSERT_NO_FATAL_FAILURE(start());
  TagTree& again = features->tagTree();
  ASSERT_EQ(again.itemCount(), 3);
  EXPECT_EQ(again.parentOf(1), 0);
  EXPECT_EQ(again.parentOf(2), -1);
  EXPECT_TRUE(again.tickedTags().empty());
  EXPECT_EQ(
      window->statusPart(1)->text(),
      QStringLiteral("数据库信息摘要： 当前数据库中共有标签3个  |  共记录了1个文件的标签信息。"));
  selectFiles({"甲.txt"});
  EXPECT_EQ(window->tagListEdit()->toPlainText(), tagString);
  selectFiles({"丙.txt"});
  EXPECT_EQ(window->tagListEdit()->toPlainText(), QString());
  stop();
}

}  // namespace
}  // namespace mirovane
