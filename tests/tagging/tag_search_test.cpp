// The tag search over a real table.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tagging/tag_search.h"
#include "tests/tagging/tagging_fixture.h"

namespace mirovane::tagging {
namespace {

using testing::gbk;
using testing::TaggingTest;

const QString kDone = QStringLiteral("搜索完毕！");

class TagSearchTest : public TaggingTest {
 protected:
  QStringList resultTexts() {
    QStringList out;
    for (int i = 0; i < m_results.count(); ++i)
      out << m_results.item(i)->text();
    return out;
  }
  void search() { searchByTags(*m_tree, &m_results, *m_store, m_dialogs); }
};

TEST_F(TagSearchTest, ListsRecordsHoldingEveryTermInTableOrder) {
  const int work = addTag(-1, "工作");
  addTag(work, "ab", true);  // a child: its place in the tree plays no part
  addTag(-1, "unticked", false);
  const std::string hash(32, '0');
  addRecord({hash, gbk("/d/1.txt"), gbk("ab+工作+")});
  addRecord({hash, gbk("/d/2.txt"), gbk("工作+")});
  addRecord({hash, gbk("/d/报告.txt"), gbk("工作+abc+")});  // "ab" is part of "abc"
  addRecord({hash, gbk("/d/4.txt"), gbk("unticked+")});
  addRecord({hash, gbk("/d/1.txt"), gbk("工作+ab+")});  // same path again: listed twice
  addRecord({hash, gbk("/d/6.txt"), gbk("AB+工作+")});

  search();
  EXPECT_EQ(resultTexts(), (QStringList{"/d/1.txt", QStringLiteral("/d/报告.txt"), "/d/1.txt"}));
  for (int i = 0; i < m_results.count(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m_results.item(i)->checkState(), Qt::Unchecked);
    EXPECT_TRUE(m_results.item(i)->flags() & Qt::ItemIsUserCheckable);
  }
  EXPECT_EQ(resultPath(*m_results.item(1)), gbk("/d/报告.txt"));
  EXPECT_EQ(m_dialogs.notices(), QStringList{kDone});
}

TEST_F(TagSearchTest, NothingTickedEmptiesTheListAndSaysSo) {
  addTag(-1, "a", false);
  addRecord({std::string(32, '0'), gbk("/d/1.txt"), "a+"});
  appendResult(&m_results, "/old");
  search();
  EXPECT_EQ(m_results.count(), 0);
  EXPECT_EQ(m_dialogs.notices(), QStringList{QStringLiteral("请先勾选至少一个标签")});
}

TEST_F(TagSearchTest, EmptyTableGivesAnEmptyListAndTheClosingMessage) {
  addTag(-1, "a");
  appendResult(&m_results, "/old");
  search();
  EXPECT_EQ(m_results.count(), 0);
  EXPECT_EQ(m_dialogs.notices(), QStringList{kDone});
}

TEST_F(TagSearchTest, TagsCutOffAtTheFieldWidthAreNotFound) {
  const std::string head(509, 'h');
  addTag(-1, "tail");
  addRecord({std::string(32, '0'), gbk("/d/cut.txt"), head + "+tail+"});  // cut to "...+ta"
  search();
  EXPECT_EQ(m_results.count(), 0);
}

}  // namespace
}  // namespace mirovane::tagging
