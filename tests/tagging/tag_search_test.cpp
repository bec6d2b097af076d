// The tag search over a real table.
#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "library/schema.h"
#include "tagging/qt/result_list.h"
#include "tagging/qt/tag_search.h"
#include "tests/tagging/tagging_fixture.h"

namespace mirovane::tagging {
namespace {

using testing::FileTagRecord;
using testing::gbk;
using testing::TaggingTest;

const QString kDone = QStringLiteral("搜索完毕！");

class TagSearchTest : public TaggingTest {
 protected:
  QStringList resultTexts() {
    QStringList out;
    for (int i = 0; i < m_results.count(); ++i)
      out << m_results.text(i);
    return out;
  }
  void search() { searchByTags(*m_tree, &m_results, *m_store, m_dialogs); }
  // Text, stored path and key of every result, in order.
  std::vector<std::tuple<QString, std::string, std::int64_t>> resultItems() {
    std::vector<std::tuple<QString, std::string, std::int64_t>> out;
    for (int i = 0; i < m_results.count(); ++i)
      out.emplace_back(m_results.text(i), m_results.path(i), m_results.key(i));
    return out;
  }
};

TEST_F(TagSearchTest, ListsRecordsHoldingEveryTermInTableOrder) {
  // Two tags are ticked, 工作 and ab, and a record must hold both. Their order in the record does
  // not matter: "ab+工作+" and "工作+ab+" both match, while /d/2.txt lacks ab and /d/4.txt lacks both.
  const int work = addTag(-1, "工作");
  addTag(work, "ab", true);  // a child: its place in the tree plays no part
  addTag(-1, "unticked", false);
  const std::string hash(32, '0');
  addRecord({hash, gbk("/d/1.txt"), gbk("ab+工作+")});
  addRecord({hash, gbk("/d/2.txt"), gbk("工作+")});
  addRecord({hash, gbk("/d/报告.txt"), gbk("工作+abc+")});  // "ab" is part of "abc"
  addRecord({hash, gbk("/d/4.txt"), gbk("unticked+")});
  addRecord({hash, gbk("/d/1.txt"), gbk("工作+ab+")});  // same path again: listed twice
  // Letter case counts, so AB does not satisfy ab.
  addRecord({hash, gbk("/d/6.txt"), gbk("AB+工作+")});

  search();
  EXPECT_EQ(resultTexts(), (QStringList{"/d/1.txt", QStringLiteral("/d/报告.txt"), "/d/1.txt"}));
  for (int i = 0; i < m_results.count(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(m_results.isTicked(i));
    EXPECT_TRUE(m_results.model()->flags(m_results.model()->index(i, 0)) & Qt::ItemIsUserCheckable);
  }
  EXPECT_EQ(m_results.path(1), gbk("/d/报告.txt"));
  EXPECT_EQ(m_dialogs.notices(), QStringList{kDone});
}

TEST_F(TagSearchTest, NothingTickedEmptiesTheListAndSaysSo) {
  addTag(-1, "a", false);
  addRecord({std::string(32, '0'), gbk("/d/1.txt"), "a+"});
  // A result left from before shows that the list is emptied even when the search stops for want
  // of a ticked tag.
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
  // 509 letters and "+ta" make 512 bytes, the point where the field is cut. "tail" is in the text
  // handed in but not in the stored text, and the search goes by the latter.
  const std::string head(509, 'h');
  addTag(-1, "tail");
  addRecord({std::string(32, '0'), gbk("/d/cut.txt"), head + "+tail+"});  // cut to "...+ta"
  search();
  EXPECT_EQ(m_results.count(), 0);
}

// A search while the file-tag table still loads lists what it lists once loaded, with the same
// keys; forgetting a result found then removes the very record it was found in, not the first
// one with its path.
TEST_F(TagSearchTest, DuringTheLoadTheSameResultsAndKeysAsAfterIt) {
  addTag(-1, "ab");
  // Records 0, 3, 6 and so on up to 39 get the tag x, 14 in all, which leaves 26 with ab. Records
  // 10 and 31 are among these and share a path, so it takes their keys or hashes to tell them
  // apart.
  for (int i = 0; i < 40; ++i) {
    const std::string path = i == 10 || i == 31 ? "/d/same.txt" : "/d/" + std::to_string(i);
    addRecord(
        {std::string(32, static_cast<char>('a' + i % 26)), gbk(path), i % 3 == 0 ? "x+" : "ab+"});
  }
  ASSERT_TRUE(
      m_store->deleteRecord({schema::kPathField, std::string("/d/4")}));  // marked, still listed
  search();
  const auto loaded = resultItems();
  ASSERT_EQ(loaded.size(), 26u);

  m_store->closeAllTables();
  m_store = makeSqliteTableStore();
  std::promise<void> release;
  // The load is held at this gate while the search runs. The wait gives up after 10 seconds, so a
  // search that waits for the load ends in a failed check on loadBegan and not in a test that
  // hangs.
  std::shared_future<void> gate = release.get_future().share();
  auto loadBegan = std::make_shared<std::atomic<bool>>(false);
  // With no minimum size, even this small table qualifies for loading in the background.
  m_store->setBackgroundLoading({.enabled = true,
                                 .minFileBytes = 0,
                                 .beforeLoadForTesting =
                                     [gate, loadBegan] {
                                       gate.wait_for(std::chrono::seconds(10));
                                       *loadBegan = true;
                                     },
                                 .scanSliceBytes = 1 << 10});
  FieldDescriptionList fields = emptyFieldDescriptionList();
  ASSERT_TRUE(startupOpen(*m_store, fields, m_tables.programDir()).empty());
  m_dialogs.requests.clear();
  search();
  EXPECT_FALSE(*loadBegan) << "the search waited for the load";
  // Equal keys matter as much as equal texts, since the forget below must reach its record by the
  // key taken during the load.
  EXPECT_EQ(resultItems(), loaded);
  EXPECT_EQ(m_dialogs.notices(), QStringList{kDone});
  release.set_value();

  // The second of the two results for /d/same.txt: record 31, hash "fff...".
  int second = -1;
  for (int row = 0, seen = 0; row < m_results.count(); ++row) {
    if (m_results.path(row) == "/d/same.txt" && ++seen == 2)
      second = row;
  }
  ASSERT_GE(second, 0);
  m_results.setTicked(second, true);
  m_dialogs.confirmAnswers = {true};
  forgetTickedFiles(&m_results, *m_store, m_dialogs);
  std::vector<std::string> sameHashes;
  for (const FileTagRecord& r : records()) {
    if (r.path == "/d/same.txt")
      sameHashes.push_back(r.hash);
  }
  // Record 10 has the letter 'a' + 10, which is k, and record 31 has 'a' + 31 % 26, which is f.
  // Going by the path would have removed k, the first match; k being left shows that the key was
  // used.
  EXPECT_EQ(sameHashes, std::vector<std::string>{std::string(32, 'k')});
  EXPECT_EQ(m_results.count(), 25);
}

}  // namespace
}  // namespace mirovane::tagging
