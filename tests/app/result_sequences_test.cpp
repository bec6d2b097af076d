// The result list's commands run one after another in the wired window as a user runs them:
// search, tick with the mouse, forget, move, search again. Every removal or rewrite of result
// items must leave the current item, the selection and the ticks on items that still exist.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QAction>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include "tagging/qt/result_list_view.h"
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

  tagging::ResultListView* results() { return window->searchResults(); }

  void search() {
    dialogs.requests.clear();
    QTest::mouseClick(window->searchButton(), Qt::LeftButton);
    ASSERT_EQ(dialogs.notices(), QStringList{QStringLiteral("搜索完毕！")});
  }

  // Clicks the row's text, which makes it the current result, then its check box.
  void tick(int row) {
    ASSERT_LT(row, results()->count());
    const bool before = results()->isTicked(row);
    const QRect rect = results()->rowRect(row);
    QTest::mouseClick(results()->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
    ASSERT_EQ(results()->currentRow(), row);
    const int indicator = results()->style()->pixelMetric(QStyle::PM_IndicatorWidth);
    const QPoint box(rect.left() + 3 + indicator / 2, rect.center().y());
    QTest::mouseClick(results()->viewport(), Qt::LeftButton, Qt::NoModifier, box);
    ASSERT_NE(results()->isTicked(row), before) << "the click missed the check box of row " << row;
  }

  // A click on the row's check box alone, with these keys held.
  void clickBox(int row, Qt::KeyboardModifiers keys = Qt::NoModifier) {
    QTest::mouseClick(results()->viewport(), Qt::LeftButton, keys,
                      results()->checkBoxRect(row).center());
  }
  // The ticks of every row, as "x" (ticked) and "." (not).
  std::string ticks() {
    std::string out;
    for (int row = 0; row < results()->count(); ++row)
      out += results()->isTicked(row) ? 'x' : '.';
    return out;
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
          fs::path(results()->text(row).toStdString()).filename().string());
    return out;
  }
  // The name of the current result and whether it is the one selected item; "" when none.
  QString current() {
    const int row = results()->currentRow();
    if (row < 0)
      return QString();
    EXPECT_EQ(results()->selectionModel()->selectedRows(),
              QModelIndexList{results()->model()->index(row, 0)});
    return QString::fromStdString(fs::path(results()->text(row).toStdString()).filename().string());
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
  EXPECT_EQ(results()->text(0), QString::fromStdString(dir.file("目标/2.txt")));
  EXPECT_EQ(results()->text(1), QString::fromStdString(dir.file("目标/3.txt")));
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
  EXPECT_EQ(results()->text(0), QString::fromStdString(dir.file("目标/0.txt")));
  EXPECT_EQ(results()->text(1), QString::fromStdString(dir.file("源/1.txt")));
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
    results()->setTicked(row, true);
  results()->scrollTo(results()->model()->index(100, 0));
  results()->setTicked(100, false);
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

TEST_F(ResultSequenceTest, ShiftClickOnACheckBoxTicksTheRangeFromTheLastTicked) {
  search();
  clickBox(1);
  clickBox(4, Qt::ShiftModifier);
  EXPECT_EQ(ticks(), ".xxxx.");
  EXPECT_EQ(current(), "");  // check boxes change ticks, not the current result

  // Upwards from the last box clicked; the range takes the state the click gives its box, so
  // a Shift+click on a ticked box unticks the range.
  clickBox(0, Qt::ShiftModifier);
  EXPECT_EQ(ticks(), "xxxxx.");
  clickBox(2);
  EXPECT_EQ(ticks(), "xx.xx.");
  clickBox(5, Qt::ShiftModifier);
  EXPECT_EQ(ticks(), "xxxxxx");
  clickBox(3, Qt::ShiftModifier);
  EXPECT_EQ(ticks(), "xxx...");

  // A forget leaves no stale start behind: the first Shift+click after it ticks one box.
  forget();
  ASSERT_EQ(names(), (QStringList{"3.txt", "4.txt", "5.txt"}));
  clickBox(2, Qt::ShiftModifier);
  EXPECT_EQ(ticks(), "..x");
  clickBox(0, Qt::ShiftModifier);
  EXPECT_EQ(ticks(), "xxx");

  // So does a new search.
  search();
  clickBox(1, Qt::ShiftModifier);
  EXPECT_EQ(ticks(), ".x.");
}

TEST_F(ResultSequenceTest, SpaceTicksEverySelectedResultOrUnticksThemAllWhenAllAre) {
  search();
  results()->setFocus();
  tick(1);  // current and ticked
  QTest::mouseClick(results()->viewport(), Qt::LeftButton, Qt::ShiftModifier,
                    results()->rowRect(3).center());
  QTest::mouseClick(results()->viewport(), Qt::LeftButton, Qt::ControlModifier,
                    results()->rowRect(5).center());
  ASSERT_EQ(results()->selectionModel()->selectedRows().size(), 4);
  QTest::keyClick(results(), Qt::Key_Space);
  EXPECT_EQ(ticks(), ".xxx.x");  // some were unticked: all are ticked now
  QTest::keyClick(results(), Qt::Key_Space);
  EXPECT_EQ(ticks(), "......");

  // With one selected, Space toggles it; the selection and the current stay.
  QTest::keyClick(results(), Qt::Key_Up);
  ASSERT_EQ(current(), "4.txt");
  QTest::keyClick(results(), Qt::Key_Space);
  EXPECT_EQ(ticks(), "....x.");
  EXPECT_EQ(current(), "4.txt");

  // Twice more (off, on again): what Space ticked, forget takes.
  QTest::keyClick(results(), Qt::Key_Space);
  QTest::keyClick(results(), Qt::Key_Space);
  forget();
  EXPECT_EQ(names(), (QStringList{"0.txt", "1.txt", "2.txt", "3.txt", "5.txt"}));
  EXPECT_EQ(recordCount(), 5);

  // Ctrl+A and Space tick every result.
  QTest::keyClick(results(), Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(results(), Qt::Key_Space);
  EXPECT_EQ(ticks(), "xxxxx");
}

// A new path that is the longest of the list widens every row to it (the rows share one size).
TEST_F(ResultSequenceTest, AMoveToALongerPathWidensTheRows) {
  search();
  const int before = results()->rowRect(0).width();
  const std::string deep = "目标/" + std::string(60, 'd');
  ASSERT_TRUE(fs::create_directories(dir.file(deep)));
  tick(2);
  dialogs.folderAnswers = {QString::fromStdString(dir.file(deep))};
  choose(ResultMenuEntry::MoveTicked);
  ASSERT_EQ(dialogs.notices(), QStringList{QStringLiteral("移动完毕！")});
  const QFontMetrics metrics(results()->font());
  EXPECT_GT(results()->rowRect(0).width(), before);
  EXPECT_GE(results()->rowRect(5).width(), metrics.horizontalAdvance(results()->text(2)));
}

}  // namespace
}  // namespace mirovane
