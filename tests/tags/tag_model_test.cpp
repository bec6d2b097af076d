// The tag tree's item model against the tree's indices: what it answers the view after adds,
// deletes, clears and bulk loads, and the change signals that keep a view over it right.
#include <climits>
#include <functional>

#include <gtest/gtest.h>
#include <QAbstractItemModelTester>
#include <QApplication>
#include <QPersistentModelIndex>
#include <QSignalSpy>
#include <QTreeView>

#include "tags/qt/tag_model.h"
#include "tests/tags/tag_test_support.h"

namespace mirovane {
namespace {

using testing::build;
using testing::gbk;
using testing::Outline;
using testing::outlineOf;
using testing::utf8;

// The model's tags walked through its own interface, depth first: (parent index, text) per
// tag, with every answer checked against the tree's index operations on the way.
Outline walkModel(const TagTree& tree) {
  const TagModel& model = *tree.model();
  Outline out;
  std::function<void(const QModelIndex&, int)> walk = [&](const QModelIndex& parent,
                                                          int parentIndex) {
    const int rows = model.rowCount(parent);
    EXPECT_EQ(model.hasChildren(parent), rows > 0);
    for (int row = 0; row < rows; ++row) {
      const QModelIndex item = model.index(row, 0, parent);
      const int k = static_cast<int>(out.size());
      EXPECT_TRUE(item.isValid());
      EXPECT_EQ(item.row(), row);
      EXPECT_EQ(model.parent(item), parent);
      EXPECT_EQ(model.indexOf(item), k);
      EXPECT_EQ(model.modelIndexAt(k), item);
      EXPECT_EQ(tree.parentOf(k), parentIndex);
      EXPECT_EQ(model.data(item, Qt::DisplayRole).toString(),
                QString::fromStdString(utf8(tree.textOf(k))));
      EXPECT_EQ(model.data(item, Qt::CheckStateRole).toInt(),
                tree.tickStateOf(k) == 1 ? Qt::Checked : Qt::Unchecked);
      EXPECT_TRUE(model.flags(item) & Qt::ItemIsUserCheckable);
      EXPECT_TRUE(model.flags(item) & Qt::ItemIsEditable);
      out.emplace_back(parentIndex, model.data(item).toString().toStdString());
      walk(item, k);
    }
    EXPECT_FALSE(model.index(rows, 0, parent).isValid());
    EXPECT_FALSE(model.index(0, 1, parent).isValid());
  };
  walk(QModelIndex(), -1);
  EXPECT_EQ(static_cast<int>(out.size()), tree.itemCount());
  return out;
}

// The labels the view shows from the top down, every parent expanded.
std::vector<std::string> shownRows(QTreeView* view) {
  view->expandAll();
  std::vector<std::string> rows;
  for (QModelIndex at = view->model()->index(0, 0); at.isValid(); at = view->indexBelow(at))
    rows.push_back(at.data().toString().toStdString());
  return rows;
}

std::vector<std::string> textsOf(const Outline& outline) {
  std::vector<std::string> texts;
  for (const auto& entry : outline)
    texts.push_back(entry.second);
  return texts;
}

class TagModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Qt's own model checker watches every signal and answer; any complaint fails the test.
    m_tester = std::make_unique<QAbstractItemModelTester>(
        tree().model(), QAbstractItemModelTester::FailureReportingMode::Warning);
    s_complaints.clear();
    m_previousHandler = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext&, const QString& message) {
          if (type != QtDebugMsg && type != QtInfoMsg)
            s_complaints.push_back(message.toStdString());
        });
  }
  void TearDown() override {
    qInstallMessageHandler(m_previousHandler);
    EXPECT_TRUE(s_complaints.empty()) << s_complaints.front();
  }
  TagTree& tree() { return *m_shown.tree; }
  QTreeView* view() { return m_shown.widget; }
  // The model, the tree and the view all agree with expected.
  void expectShows(const Outline& expected) {
    EXPECT_EQ(outlineOf(tree()), expected);
    EXPECT_EQ(walkModel(tree()), expected);
    EXPECT_EQ(shownRows(view()), textsOf(expected));
  }

  testing::ShownTree m_shown;
  std::unique_ptr<QAbstractItemModelTester> m_tester;
  QtMessageHandler m_previousHandler = nullptr;
  static inline std::vector<std::string> s_complaints;
};

// Shapes built by adds in index order, and by adds that go into the middle of the order.
struct ShapeCase {
  const char* name;
  Outline adds;  // (parent index at the time of the add, text), in turn
  Outline expected;
};
void PrintTo(const ShapeCase& c, std::ostream* os) {
  *os << c.name;
}

const ShapeCase kShapes[] = {
    {"empty", {}, {}},
    {"flat", {{-1, "甲"}, {-1, "乙"}, {-1, "丙"}}, {{-1, "甲"}, {-1, "乙"}, {-1, "丙"}}},
    {"chain",
     {{-1, "一"}, {0, "二"}, {1, "三"}, {2, "四"}},
     {{-1, "一"}, {0, "二"}, {1, "三"}, {2, "四"}}},
    {"children added after later top-level tags",
     {{-1, "甲"}, {-1, "乙"}, {0, "甲一"}, {0, "甲二"}, {1, "甲一一"}, {4, "乙一"}},
     {{-1, "甲"}, {0, "甲一"}, {1, "甲一一"}, {0, "甲二"}, {-1, "乙"}, {4, "乙一"}}},
    {"parents that name no tag",
     {{7, "甲"}, {-5, "乙"}, {INT_MAX, "丙"}, {1, "乙一"}},
     {{-1, "甲"}, {-1, "乙"}, {1, "乙一"}, {-1, "丙"}}},
    {"empty and long labels",
     {{-1, ""}, {0, "一个比二十个字节长得多的标签名称"}, {0, ""}},
     {{-1, ""}, {0, "一个比二十个字节长得多的标签名称"}, {0, ""}}},
};

class TagModelShapeTest : public TagModelTest, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(TagModelShapeTest, AddsOneByOneAndTheBulkLoadGiveTheSameModel) {
  const ShapeCase& c = GetParam();
  build(tree(), c.adds);
  expectShows(c.expected);

  // The same records through the bulk load, over a tree that held something else.
  tree().clear();
  build(tree(), {{-1, "旧"}, {0, "旧子"}});
  std::size_t next = 0;
  tree().replaceItems([&](int* parent, std::string_view* text) {
    if (next == c.adds.size())
      return false;
    static std::string held;
    held = gbk(c.adds[next].second.c_str());
    *parent = c.adds[next].first;
    *text = held;
    ++next;
    return true;
  });
  // Every tag with children is expanded, no leaf.
  for (int k = 0; k < tree().itemCount(); ++k) {
    const QModelIndex item = tree().model()->modelIndexAt(k);
    EXPECT_EQ(view()->isExpanded(item), tree().model()->hasChildren(item)) << k;
  }
  expectShows(c.expected);  // (expands every tag)
}

INSTANTIATE_TEST_SUITE_P(Shapes, TagModelShapeTest, ::testing::ValuesIn(kShapes),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& ch : name)
                             ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

const Outline kFamily = {
    {-1, "动物"}, {0, "猫"}, {1, "小猫"}, {0, "狗"}, {-1, "植物"}, {4, "树"},
};

TEST_F(TagModelTest, EditsKeepTheModelAndTheViewRight) {
  build(tree(), kFamily);
  expectShows(kFamily);
  tree().setTickState(3, 1);
  tree().addItem(1, gbk("大猫"));  // into the middle: index 3
  expectShows(
      {{-1, "动物"}, {0, "猫"}, {1, "小猫"}, {1, "大猫"}, {0, "狗"}, {-1, "植物"}, {5, "树"}});
  EXPECT_EQ(tree().tickedTags(), std::vector<int>{4});  // the tick stayed with 狗

  tree().deleteItem(1);  // 猫 and both kittens
  expectShows({{-1, "动物"}, {0, "狗"}, {-1, "植物"}, {2, "树"}});
  EXPECT_EQ(tree().tickedTags(), std::vector<int>{1});

  // Tags added after a delete reuse the room of the deleted ones: still fresh and unticked.
  tree().addItem(0, gbk("鸟"));
  tree().addItem(0, gbk("鱼"));
  tree().addItem(2, gbk("鸽"));
  expectShows({{-1, "动物"}, {0, "狗"}, {0, "鸟"}, {2, "鸽"}, {0, "鱼"}, {-1, "植物"}, {5, "树"}});
  EXPECT_EQ(tree().tickedTags(), std::vector<int>{1});

  tree().clear();
  expectShows({});
  build(tree(), kFamily);
  expectShows(kFamily);
}

// Adds and deletes in the middle, many times over: the room the deleted tags leave is reused
// and packed away without disturbing the tags that stay.
TEST_F(TagModelTest, ManyAddsAndDeletesLeaveTheOtherTagsAlone) {
  build(tree(), kFamily);
  for (int round = 0; round < 20000; ++round) {
    const int parent = round % 3 == 0 ? 1 : 0;
    const int added = tree().addItem(parent, gbk("临时的标签") + std::to_string(round));
    if (round % 2 == 0)
      tree().addItem(added, gbk("临时的子标签"));
    tree().deleteItem(added);
    ASSERT_EQ(tree().itemCount(), 6) << round;
  }
  expectShows(kFamily);
}

TEST_F(TagModelTest, AHeldIndexFollowsItsTagThroughOtherEdits) {
  build(tree(), kFamily);
  const QPersistentModelIndex dog(tree().model()->modelIndexAt(3));
  tree().addItem(1, gbk("大猫"));
  tree().addItem(-1, gbk("石"));
  EXPECT_EQ(tree().model()->indexOf(dog), 4);
  tree().deleteItem(1);
  EXPECT_EQ(tree().model()->indexOf(dog), 1);
  tree().deleteItem(0);
  EXPECT_FALSE(dog.isValid());
}

TEST_F(TagModelTest, ChecksAndLabelsAreWrittenThroughTheModel) {
  build(tree(), kFamily);
  TagModel& model = *tree().model();
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
  const QModelIndex kitten = model.modelIndexAt(2);

  ASSERT_TRUE(model.setData(kitten, Qt::Checked, Qt::CheckStateRole));
  EXPECT_EQ(tree().tickedTags(), std::vector<int>{2});
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed.at(0).at(0).toModelIndex(), kitten);

  ASSERT_TRUE(model.setData(kitten, QStringLiteral("幼猫"), Qt::EditRole));
  EXPECT_EQ(tree().textOf(2), gbk("幼猫"));
  EXPECT_EQ(changed.count(), 2);
  // A label GBK cannot hold is refused and changes nothing.
  EXPECT_FALSE(model.setData(kitten, QStringLiteral("猫\U0001F600"), Qt::EditRole));
  EXPECT_EQ(tree().textOf(2), gbk("幼猫"));
  EXPECT_EQ(changed.count(), 2);
  // Nothing is answered or written for an invalid index.
  EXPECT_FALSE(model.setData(QModelIndex(), Qt::Checked, Qt::CheckStateRole));
  EXPECT_FALSE(model.data(QModelIndex()).isValid());
  EXPECT_EQ(model.flags(QModelIndex()), Qt::NoItemFlags);

  // Many renames, longer and shorter, leave every label right.
  for (int round = 0; round < 3000; ++round) {
    const int k = round % model.tagCount();
    const std::string text =
        gbk(round % 2 ? "一个很长很长很长很长的名字" : "短") + std::to_string(round);
    tree().model()->setText(k, text);
    ASSERT_EQ(tree().textOf(k), text);
  }
  EXPECT_EQ(walkModel(tree()).size(), kFamily.size());
}

TEST_F(TagModelTest, RowsInsertedAndRemovedThroughTheModelAreTagsOfTheTree) {
  build(tree(), kFamily);
  TagModel& model = *tree().model();
  ASSERT_TRUE(model.insertRows(1, 2, model.modelIndexAt(0)));  // between 猫 and 狗
  expectShows(
      {{-1, "动物"}, {0, "猫"}, {1, "小猫"}, {0, ""}, {0, ""}, {0, "狗"}, {-1, "植物"}, {6, "树"}});
  ASSERT_TRUE(model.removeRows(0, 2, model.modelIndexAt(0)));  // 猫 with 小猫, one new
  expectShows({{-1, "动物"}, {0, ""}, {0, "狗"}, {-1, "植物"}, {3, "树"}});
  EXPECT_FALSE(model.insertRows(9, 1));
  EXPECT_FALSE(model.removeRows(1, 5));
  EXPECT_FALSE(model.removeRows(0, 0));
  expectShows({{-1, "动物"}, {0, ""}, {0, "狗"}, {-1, "植物"}, {3, "树"}});
}

}  // namespace
}  // namespace mirovane
