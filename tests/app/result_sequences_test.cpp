// The result list's commands run one after another in the wired window as a user runs them:
// search, tick with the mouse, forget, move, search again. Every removal or rewrite of result
// items must leave the current item, the selection and the ticks on items that still exist.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QAction>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include "tagging/qt/tag_search.h"
#include "tags/qt/tag_tree.h"
#include "tests/app/window_fixture.h"
#include "tests/support/gbk.h"
#include "tests/support/qt_print.h"

namespace mirovane {
namespace {

namespace fs = std::filesystem;
using testing::gbk;
using testing::WindowTest;

class ResultSequenceTest : public WindowTest {
 protected:
  void SetUp() override {
    showWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    features->tagTree().addItem(-1, gbk("t"));
    features->tagTree().setTickState(0, 1);
    ASSERT_TRUE(fs::create_directory(dir.file("源")));
    ASSERT_TRUE(fs::create_directory(dir.file("目标")));
    for (int i = 0; i < 6; ++i)
      addFile("源/" + std::to_string(i) + ".txt");
  }

  // A real file under the program directory with a record tagged "t".
  void addFile(const std::string& name) {
    ASSERT_TRUE(testing::writeFile(dir.file(name), name));
    ASSERT_TRUE(store->selectTable(schema::kFileTagTable));
    const FieldValue values[] = {std::string(32, 'a'), gbk(dir.file(name)), std::string("t+")};
    ASSERT_TRUE(store->addRecord(values));
  }

  QListWidget* results() { return window->searchResults(); }

  void search() {
    dialogs.requests.clear();
    QTest::mouseClick(window->searchButton(), Qt::LeftButton);
    ASSERT_EQ(dialogs.notices(), QStringList{QStringLiteral("搜索完毕！")});
  }

  // Clicks the row's text, which makes it the current result, then its check box.
  void tick(int row) {
    QListWidgetItem* item = results()->item(row);
    ASSERT_NE(item, nullptr) << row;
    const Qt::CheckState before = item->checkState();
    const QRect rect = results()->visualItemRect(item);
    QTest::mouseClick(results()->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    ASSERT_EQ(results()->currentItem(), item);
    const int indicator = results()->style()->pixelMetric(QStyle::PM_IndicatorWidth);
    const QPoint box(rect.left() + 3 + indicator / 2, rect.center().y());
    QTest::mouseClick(results()->viewport(), Qt::LeftButton, Qt::NoModifier, box);
    ASSERT_NE(item->checkState(), before) << "the click missed the check box of row " << row;
  }

  void choose(ResultMenuEntry entry) {
    dialogs.requests.clear();
    window->resultMenuAction(entry)->trigger();
    QApplication::processEvents();
  }
  void forget() {
    dialogs.confirmAnswers = {true};
    choose(ResultMenuEntry::ForgetTicked);
  }
  void move() {
    dialogs.folderAnswers = {QString::fromStdString(dir.file("目标"))};
    choose(ResultMenuEntry::MoveTicked);
  }

  // The file names of the listed results, top to bottom.
  QStringList names() {
    QStringList out;
    for (int row = 0; row < results()->count(); ++row)
      out << QString::fromStdString(
          fs::path(results()->item(row)->text().toStdString()).filename().string());
    return out;
  }
  // The name of the current result and whether it is the one selected item; "" when none.
  QString current() {
    QListWidgetItem* item = results()->currentItem();
    if (item == nullptr)
      return QString();
    const QList<QListWidgetItem*> selected = results()->selectedItems();
    EXPECT_EQ(selected, QList<QListWidgetItem*>{item});
    return QString::fromStdString(fs::path(item->text().toStdString()).filename().string());
  }

  int recordCount() {
    EXPECT_TRUE(store->selectTable(schema::kFileTagTable));
    return store->recordCount();
  }
};

TEST_F(ResultSequenceTest, ForgettingTheCurrentResultTwiceKeepsANeighbourCurrent) {
  search();
  ASSERT_EQ(names(), (QStringList{"0.txt", "1.txt", "2.txt", "3.txt", "4.txt", "5.txt"}));
  tick(0);
  ASSERT_EQ(current(), "0.txt");
  forget();
  EXPECT_TRUE(dialogs.notices().isEmpty()) << dialogs.notices().join('\n').toStdString();
  EXPECT_EQ(names(), (QStringList{"1.txt", "2.txt", "3.txt", "4.txt", "5.txt"}));
  EXPECT_EQ(current(), "1.txt");
  EXPECT_EQ(recordCount(), 5);

  tick(0);
  forget();
  EXPECT_EQ(names(), (QStringList{"2.txt", "3.txt", "4.txt", "5.txt"}));
  EXPECT_EQ(current(), "2.txt");
  EXPECT_EQ(recordCount(), 4);

  // The last result, current and ticked: the one above it becomes current.
  tick(3);
  forget();
  EXPECT_EQ(names(), (QStringList{"2.txt", "3.txt", "4.txt"}));
  EXPECT_EQ(current(), "4.txt");
}

TEST_F(ResultSequenceTest, ForgetMoveForgetSearchForget) {
  search();
  tick(0);
  forget();
  tick(0);
  forget();
  ASSERT_EQ(names(), (QStringList{"2.txt", "3.txt", "4.txt", "5.txt"}));

  // Move two, the current one among them: their texts change, the current stays.
  tick(1);
  tick(0);
  move();
  EXPECT_EQ(dialogs.notices(), QStringList{QStringLiteral("移动完毕！")});
  EXPECT_EQ(results()->item(0)->text(), QString::fromStdString(dir.file("目标/2.txt")));
  EXPECT_EQ(results()->item(1)->text(), QString::fromStdString(dir.file("目标/3.txt")));
  EXPECT_EQ(current(), "2.txt");

  // Still ticked from the move: forgetting takes both, the current with them.
  forget();
  EXPECT_EQ(names(), (QStringList{"4.txt", "5.txt"}));
  EXPECT_EQ(current(), "4.txt");
  EXPECT_EQ(recordCount(), 2);

  search();
  EXPECT_EQ(names(), (QStringList{"4.txt", "5.txt"}));
  EXPECT_EQ(current(), "");
  tick(1);
  forget();
  EXPECT_EQ(names(), QStringList{"4.txt"});
  EXPECT_EQ(current(), "4.txt");
  EXPECT_EQ(recordCount(), 1);
}

// A move that fails part-way (the second file is gone) keeps the first one's new text and leaves
// the rest as listed; a forget afterwards still reaches the right records.
TEST_F(ResultSequenceTest, AFailedMovePartWayThenForget) {
  search();
  tick(0);
  tick(1);
  tick(2);
  ASSERT_TRUE(fs::remove(dir.file("源/1.txt")));
  move();
  ASSERT_EQ(dialogs.notices().size(), 1);
  EXPECT_TRUE(dialogs.notices().front().startsWith(QStringLiteral("移动文件失败！")));
  EXPECT_EQ(results()->item(0)->text(), QString::fromStdString(dir.file("目标/0.txt")));
  EXPECT_EQ(results()->item(1)->text(), QString::fromStdString(dir.file("源/1.txt")));
  EXPECT_EQ(current(), "2.txt");

  forget();
  EXPECT_EQ(names(), (QStringList{"3.txt", "4.txt", "5.txt"}));
  EXPECT_EQ(current(), "3.txt");
  EXPECT_EQ(recordCount(), 3);
}

// Many short runs of ticked results: the list is rebuilt from copies of the kept items, and the
// current result, ticked too, hands its place to the next kept one.
TEST_F(ResultSequenceTest, AForgetThatRebuildsTheListKeepsTheSelectionOnAKeptResult) {
  for (int i = 6; i < 300; ++i)
    addFile("源/" + std::to_string(i) + ".txt");
  search();
  ASSERT_EQ(results()->count(), 300);
  for (int row = 0; row < 300; row += 2)
    results()->item(row)->setCheckState(Qt::Checked);
  results()->scrollToItem(results()->item(100));
  results()->item(100)->setCheckState(Qt::Unchecked);
  tick(100);
  forget();
  ASSERT_EQ(results()->count(), 150);
  EXPECT_EQ(names().front(), "1.txt");
  EXPECT_EQ(current(), "101.txt");
  EXPECT_EQ(recordCount(), 150);

  // And the list so rebuilt takes the next forget of its current result.
  tick(0);
  forget();
  EXPECT_EQ(names().front(), "3.txt");
  EXPECT_EQ(current(), "3.txt");
}

}  // namespace
}  // namespace mirovane
